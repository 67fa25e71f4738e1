#pragma once

#include "glm/sparse_objective/cost_objective.hpp"
#include "glm/sparse_objective/normalized_features.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::glmsj {

// A link whose predictors cover all K classes (no reference class) is the
// softmax, whose loss is unchanged when one vector is added to the weights
// of every class. K on weights, one per class, that read the same feature
// values and whose signs sum to 0 then leave both the loss and the lasso
// term unchanged along their common shift u (1/sqrt(K) at each of them),
// and only the ridge term fixes it: its minimum along u is where the K
// weights sum to 0, and the curvature there is 2 beta^2. At a small ridge
// hyperparameter that lies far below the Hessian's diagonal, so the inner
// fit's gradient test, scaled by the diagonal, passes points far from the
// minimum along u (1.3 away at beta 1e-6), and the inverse Hessian carries
// 1 / (2 beta^2) along u into the leverages and the weights' derivatives.
// Neither the ALO-CV loss nor its derivatives depend on that part: along u
// every predictor, and every leave-one-out predictor, moves by the same
// amount in each class, which the softmax does not see.
struct common_shifts {
  // Column j: the positions, among the objective's on weights, of the K
  // weights of shift j, in class order.
  n_array<long, 2> members;
  // Equal splits: on weights of one class that read the same feature
  // values (a repeated column) with the same sign leave the loss and the
  // lasso term unchanged when weight moves between them, and only the ridge
  // term fixes the split: its minimum is the even one, the curvature along
  // every difference of the group 2 beta^2. Group g holds the positions
  // split_members[split_offsets[g] .. split_offsets[g + 1]) (ascending);
  // along its differences every predictor stays as it is, in every sample.
  n_array<long, 1> split_members;
  n_array<long, 1> split_offsets;
};

// The common shifts of the objective's on weights x at which subtracting
// their mean keeps each weight's sign (always so for K = 2); none for a
// link with a reference class or of one class. And the equal splits of
// the on weights, for every link.
void find_common_shifts(common_shifts& shifts, n_array_view<double const, 1> x, cost_objective const& objective);

// Moves the weights of each shift to their minimum along it, subtracting
// their mean, and those of each split to their mean; returns whether a
// weight moved.
bool settle_common_shifts(n_array_view<double, 1> x, common_shifts const& shifts);

// Adds gamma u u^T to the Hessian H (lower triangle) for each shift, gamma
// being the mean of H's diagonal over its weights: the curvature along u
// becomes that of its weights' own directions, and the part of H^-1 along
// u, which changes no ALO-CV quantity, no longer grows as 1 / beta^2. For
// each split, gamma (I - 1 1^T / m) over its m weights, gamma their mean
// diagonal, the same way: along those differences H is 2 beta^2 times the
// identity and no sample's features see them.
void add_common_shift_curvature(n_array_view<double, 2, linb::symmetric_structure> hessian,
                                common_shifts const& shifts);

// |x_g|^2 of normalized feature g.
double squared_norm(glmc::normalized_features const& x, long g);

// The cost objective with the curvature of its flat directions (common
// shifts and equal splits) added to its Hessian. Along them the loss and
// the lasso term are flat and the ridge's curvature, 2 beta^2, vanishes
// with beta: the inner trust-region subproblem then stalls there, although
// the minimum is only undetermined along directions that change no
// prediction. Its gradient is the cost objective's, so its minimum is too
// (up to those directions), and the Newton steps no longer run along them.
class flat_curvature_objective final : public optj::objective {
public:
  flat_curvature_objective(cost_objective& cost, common_shifts const& shifts) : cost_(cost), shifts_(shifts) {}

  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override {
    return cost_.make_evaluation_state();
  }
  bool compute_evaluation_state(optj::point_view x, optj::evaluation_state* state) const override {
    return cost_.compute_evaluation_state(x, state);
  }
  bool compute_value(optj::point_view x, optj::evaluation_state* state, double& value) override {
    return cost_.compute_value(x, state, value);
  }
  bool compute_gradient(optj::point_view x, optj::evaluation_state* state, optj::gradient_view gradient) override {
    return cost_.compute_gradient(x, state, gradient);
  }
  bool compute_hessian(optj::point_view x, optj::evaluation_state* state, optj::hessian_view hessian) override {
    if (!cost_.compute_hessian(x, state, hessian)) return false;
    add_common_shift_curvature(hessian, shifts_);
    return true;
  }

private:
  cost_objective& cost_;
  common_shifts const& shifts_;
};

// Whether there is a shift or a split.
bool has_flat_directions(common_shifts const& shifts);

// Whether normalized features f and g hold the same values up to what a
// sum over the samples resolves (|x_f - x_g|^2 <= n 2^-52 |x_g|^2, `size`
// being |x_g|^2): two weights that read them are indistinguishable to the
// loss.
bool read_the_same_values(glmc::normalized_features const& x, long f, long g, double size);

// Whether a sign region has no interior point at any alpha > 0 by the flat
// directions of its loss alone: two on weights of one class that read the
// same feature values (`rows`: row i the values on weight i reads) with
// opposite signs, or, for a link without a reference class over all its K
// classes, a feature on in every class with one sign. Along such a
// direction the loss is unchanged while the lasso term has a slope, so the
// inner minimum moves until a weight of the pattern reaches 0: at the
// minimum of the elastic-net fit two equal columns share one sign, and the
// K rows of a feature do not all share one.
bool has_sloped_flat_direction(n_array_view<double const, 2> rows, n_array_view<signed char const, 1> signs,
                               n_array_view<long const, 1> class_of, long active_classes,
                               mdll::multilinear_loss_link const& link);

} // namespace telka::glmsj
