#include "glm/sparse_optimization/latent_off_constraint_computation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/system/panic.hpp"
#include "glm/sparse_objective/common_shift.hpp"
#include "glm/sparse_objective/constraint_computation.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glmso {

namespace {

// The inner fit's predictors and link workspace at the state's point.
glmsj::cost_evaluation_state const& inner_state_of(optj::evaluation_state const* state) {
  auto const& alo = static_cast<glmsj::aloocv_evaluation_state const&>(*state);
  return static_cast<glmsj::cost_evaluation_state const&>(*alo.inner_state);
}

} // namespace

void try_pick_new_latent_constraint(long& index, double& value, n_array_view<double const, 1> enforced,
                                    n_array_view<double const, 1> latent, n_array_view<double const, 1> rounding) {
  // A latent weight must want to turn on more strongly than any enforced
  // constraint is violated.
  double threshold = 0.0;
  for (double c : enforced) threshold = std::min(threshold, c);
  index = -1;
  value = threshold;
  for (long t = 0; t < latent.extent(); ++t) {
    double tolerance = rounding.extent() > 0 ? rounding(t) : 0.0;
    if (latent(t) < value && latent(t) < -tolerance) {
      index = t;
      value = latent(t);
    }
  }
}

namespace {

// The rounding of the latent values lambda_j - |g_j|: n units of rounding of
// lambda_j + |g_j|, n being the number of samples summed in g_j. A weight
// whose gradient equals -lambda_j in exact arithmetic (a copy of an on
// feature, without ridge) has a latent value of that order and of either
// sign, and turning it on would add a constraint that is zero wherever its
// gradient is.
void compute_latent_rounding_vector(n_array_view<double, 1> out, n_array_view<double const, 1> latent,
                                    glmsj::aloocv_objective const& objective, n_array_view<double const, 1> theta,
                                    glmc::constraint_bookkeeper const& bookkeeper) {
  auto scope = make_scoped_allocator();
  auto weights = bookkeeper.inactive_off_constraint_vector();
  auto r = allocate_scoped_array<long, 1>(scope, weights.extents());
  auto f = allocate_scoped_array<long, 1>(scope, weights.extents());
  auto c = allocate_scoped_array<long, 1>(scope, weights.extents());
  glmc::compute_variable_associations(r, f, c, weights, objective.feature_matrix.rows(), objective.regularizer);
  double units = static_cast<double>(objective.target_vector.extent()) * std::numeric_limits<double>::epsilon();
  for (long t = 0; t < latent.extent(); ++t) {
    double lambda = r(t) < 0 ? 0.0 : objective.regularizer.compute_annihilating_value(theta(r(t)));
    out(t) = units * (std::fabs(lambda) + std::fabs(lambda - latent(t)));
  }
}

// Whether off weights j and t have the same two constraints: one class and
// features of the same values (a repeated column: the same g), or, with a
// softmax over two classes and no reference class, the two classes and
// features of the same values (g of one class row is minus that of the
// other, so the lower constraint of one is the upper of the other). `size`
// is the squared norm of t's feature.
bool have_the_same_constraints(glmsj::aloocv_objective const& objective, long j, long t, double size) {
  long p = objective.feature_matrix.rows();
  auto const& link = objective.loss_link;
  bool mirrored = link.full_domain_extent() == 2 && link.domain_extent() == 2;
  if (j / p != t / p && !mirrored) return false;
  return glmsj::read_the_same_values(objective.feature_matrix, j % p, t % p, size);
}

// An inactive-off weight with the same constraints as an enforced one is
// enforced with it: its latent value is that constraint's, and whether it
// lies below the enforced value is rounding. It is never picked, so the
// region never holds the same constraint twice (a pair that leaves the
// constraints' gradients dependent and their multipliers undetermined).
void exclude_twins_of_enforced(n_array_view<double, 1> latent, glmsj::aloocv_objective const& objective,
                               glmc::constraint_bookkeeper const& bookkeeper) {
  auto latent_weights = bookkeeper.inactive_off_constraint_vector();
  auto enforced_weights = bookkeeper.active_off_constraint_vector();
  long p = objective.feature_matrix.rows();
  auto scope = make_scoped_allocator();
  auto sizes = allocate_scoped_array<double, 1>(scope, enforced_weights.extents());
  for (long e = 0; e < enforced_weights.extent(); ++e) {
    sizes(e) = glmsj::squared_norm(objective.feature_matrix, enforced_weights(e) % p);
  }
  for (long t = 0; t < latent.extent(); ++t) {
    for (long e = 0; e < enforced_weights.extent(); ++e) {
      if (have_the_same_constraints(objective, latent_weights(t), enforced_weights(e), sizes(e))) {
        latent(t) = std::numeric_limits<double>::infinity();
        break;
      }
    }
  }
}

} // namespace

// The latent values need the inner solution's predictors only, never the
// derivatives of the ALO loss; a trial point that the optimizer evaluated
// with its value alone has all they need.
void compute_latent_off_abs_delta_vector(n_array_view<double, 1> out, glmsj::aloocv_objective const& objective,
                                         n_array_view<double const, 1> theta, optj::evaluation_state const* state,
                                         glmc::constraint_bookkeeper const& bookkeeper) {
  auto const& inner = inner_state_of(state);
  auto const& alo = static_cast<glmsj::aloocv_evaluation_state const&>(*state);
  glmc::latent_off_value_workspace workspace{objective.feature_matrix, objective.target_vector, theta,
                                             inner.predictor_matrix.cview(), inner.link_workspace.get(),
                                             alo.x.cview()};
  bool computed = glmc::compute_latent_off_abs_delta_vector(out, workspace, bookkeeper, objective.loss_link,
                                                            objective.regularizer);
  if (!computed) {
    TELKA_PANIC("latent constraint evaluation failed");
  }
}

void try_compute_pick_new_latent_constraint(long& index, double& value, glmsj::aloocv_objective const& objective,
                                            n_array_view<double const, 1> theta,
                                            optj::evaluation_state const* state,
                                            n_array_view<double const, 1> enforced,
                                            glmc::constraint_bookkeeper const& bookkeeper) {
  auto scope = make_scoped_allocator();
  auto latent = allocate_scoped_array<double, 1>(scope, {bookkeeper.num_inactive_off_constraints()});
  compute_latent_off_abs_delta_vector(latent, objective, theta, state, bookkeeper);
  exclude_twins_of_enforced(latent, objective, bookkeeper);
  auto rounding = allocate_scoped_array<double, 1>(scope, latent.extents());
  compute_latent_rounding_vector(rounding, latent, objective, theta, bookkeeper);
  try_pick_new_latent_constraint(index, value, enforced, latent, rounding);
}

} // namespace telka::glmso
