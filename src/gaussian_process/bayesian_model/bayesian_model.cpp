/*
 * Fits a Bayesian model with two hyperparameters by finding the mode of their posterior,
 * approximating the density around it on a sparse grid and keeping weighted points for
 * predictions. An attempt runs in a fixed order, since the eigenvectors at the mode and the
 * bracket found by the approximator define the map between the unit square and the parameters that
 * later stages use. setup_model has to provide the arrays before fit, and fit repeats the attempt
 * from a better point when the approximation rejects the mode.
 */
#include "gaussian_process/bayesian_model/bayesian_model.hpp"

#include <fmt/format.h>

#include "base/assert/assert.hpp"
#include "base/system/panic.hpp"
#include "gaussian_process/marginal_likelihood_objective.hpp"
#include "gaussian_process/posterior_approx/bad_optimum_error.hpp"
#include "gaussian_process/posterior_approx/separable_fit.hpp"
#include "linear_algebra/inverse.hpp"
#include "n_array/type/scoped_array.hpp"
#include "numeric/polynomial/chebyshev.hpp"
#include "numeric/transform/drop_insignificant_weights.hpp"
#include "sparse_grid/interpolation.hpp"
#include "sparse_grid/quadrature_weights.hpp"

namespace telka::gprbm {

namespace {

// Allocates only where the view has no data, so arrays the caller supplied are kept. The new
// memory belongs to the given scope, which must outlive the use of the model.
template <class View>
void give_scoped_memory(View& view, scoped_allocator& scope, shape<View::rank> const& extent) {
  if (view.data() == nullptr) view = allocate_scoped_array<double, View::rank>(scope, extent).template as<typename View::structure>();
}

// One attempt: the mode, the approximation around it and everything the
// model keeps of it. A bad_optimum_error leaves the attempt.
void fit_attempt(model& out, gprsp::problem_descriptor const& problem, model_options const& options) {
  auto scope = make_scoped_allocator();
  long n = problem.h.columns();
  long p = problem.h.rows();

  // The mode of the posterior density of u.
  gprj::marginal_likelihood_objective objective(problem, gprj::log_jacobian::included);
  opttr::optimizer optimizer(options.optimizer, nullptr);
  opttr::optimizer_result result;
  // The search starts from whatever out.mode holds, which is how fit passes a restart point in;
  // the mode found then replaces it.
  optimizer.minimize(objective, out.mode, result);
  for (long b = 0; b < 2; ++b) out.mode(b) = result.x(b);
  // The decomposition works in place, so it gets a copy of the lower triangle, and result remains
  // intact for fill_reference_evaluation.
  for (long j = 0; j < 2; ++j)
    for (long i = j; i < 2; ++i) out.hessian(i, j) = result.hessian(i, j);
  if (!lind::compute_inplace_eigen_decomposition(out.hessian, out.eigenvalues, out.eigenvectors)) {
    TELKA_PANIC("posterior Hessian at the mode has no eigen-decomposition");
  }

  // The approximation around it.
  gprpx::reference_evaluation reference;
  gprpx::setup_reference_evaluation(reference, scope, p);
  gprpx::fill_reference_evaluation(reference, result, problem);
  sgdi::grid grid;
  gprpx::posterior_evaluation_auxiliaries_list auxiliaries;
  gprpx::posterior_approximation_result approximation;
  approximation.grid = &grid;
  approximation.auxiliaries = &auxiliaries;
  gprpx::setup_posterior_approximation_result(approximation, scope, options.approximator);
  gprpx::approximator(options.approximator)
      .approximate_posterior(approximation, problem, out.mode, reference, out.eigenvectors, out.eigenvalues);
  out.bracket = approximation.bracketer.ends;
  long g = grid.num_points();
  auto unit_points = allocate_scoped_array<double, 2>(scope, {2, g});
  sgdb::fill_point_matrix(unit_points, grid);

  // The marginals, over offsets from the mode.
  double const origin[2] = {0.0, 0.0};
  // With a zero origin the map yields offsets from the mode. It can also supply the Jacobian for
  // the weights below, because a shift of the origin does not change derivatives.
  gprpx::monotonic_transformer t0(n_array_view<double const, 1>(origin, 2), out.eigenvectors, out.bracket);
  nump::compute_chebyshev_nodes(out.pdf_nodes);
  nump::compute_chebyshev_nodes(out.cdf_nodes);
  auto density = [&](n_array_view<double, 1> values, n_array_view<double, 2> points) {
    evaluate_posterior_density(values, points, t0, grid, approximation.nodes, approximation.samples);
  };
  gprpx::marginalize(out.log_length_scale_marginal, density, out.eigenvectors, out.bracket, 0);
  gprpx::marginalize(out.log_noise_ratio_marginal, density, out.eigenvectors, out.bracket, 1);

  // The posterior mass of each grid point in u coordinates: the quadrature
  // weight of the interpolant times the separable factor, times the point's
  // density ratio and the Jacobian of the map.
  gprpx::rearrange_posterior_evaluation_auxiliaries(auxiliaries, grid);
  // The index i runs through the records in sequence, so the auxiliaries must first be rearranged
  // to match the order of the grid points. Two records with 3 and 4 ratios cover points 0 to 6,
  // and the assertion checks that the total equals g.
  auto weights = allocate_scoped_array<double, 1>(scope, {g});
  sgdq::compute_quadrature_weights_with_multipliers(weights, grid, approximation.samples);
  long i = 0;
  for (auto const& record : auxiliaries) {
    for (long c = 0; c < record.ratios.extent(); ++c, ++i) {
      weights(i) = t0.compute_derivative1(unit_points.column(i)) * (weights(i) * record.ratios(c));
    }
  }
  TELKA_ASSERT(i == g);
  auto kept = allocate_scoped_array<long, 1>(scope, {g});
  n_array_view<double, 1> kept_weights = weights;
  n_array_view<long, 1> kept_indices = kept;
  numtr::drop_insignificant_weights(kept_weights, kept_indices, insignificant_weight);
  long k = kept_weights.extent();

  // The retained points in absolute u coordinates and what predictions need.
  gprpx::monotonic_transformer t1(out.mode, out.eigenvectors, out.bracket);
  out.points.resize(2, k);
  // After the drop, position j belongs to grid point kept_indices(j): with points 0 and 3 kept,
  // column 1 is computed from unit point 3.
  for (long j = 0; j < k; ++j) t1.to_canonical_point(out.points.view().column(j), unit_points.column(kept_indices(j)));
  out.weights = kept_weights;
  n_array<double, 2> rt(&scope);
  fill_prediction_intermediates(out.intermediates, rt, auxiliaries, n, p, kept_indices);
  compute_prediction_intermediates_partial(out.intermediates, problem.h, problem.y, rt, out.weights);
  out.coefficient_variance_factors.resize(p, k);
  // rt holds one packed lower triangle per kept point, end to end. With p = 3 each takes 6
  // entries, so the triangle of point 2 starts at entry 12. With p = 0 there is nothing to invert
  // and the loop is skipped.
  for (long j = 0; j < k && p > 0; ++j) {
    lini::compute_inplace_cholesky_diagonal_inverse(out.coefficient_variance_factors.view().column(j),
                                                    lind::packed_lower_triangular_view<double const>(
                                                        rt.data() + j * lint::packed_size(p), p));
  }
}

} // namespace

// Grows with the square of the sample count: 100 samples give 100000 doubles. Working in double
// keeps a large count from overflowing an integer product.
double estimate_fit_workspace_doubles(double samples) { return 10.0 * samples * samples; }

// The CDF gets one node more than the PDF: m = 8 gives 16 and 17. The node arrays must exist
// before the marginals are set up with them, but their values are computed only during the fit.
void setup_model(model& out, scoped_allocator& scope, model_options const& options) {
  give_scoped_memory(out.mode, scope, {2});
  give_scoped_memory(out.hessian, scope, {2, 2});
  give_scoped_memory(out.eigenvectors, scope, {2, 2});
  give_scoped_memory(out.eigenvalues, scope, {2});
  give_scoped_memory(out.pdf_nodes, scope, {2 * options.m});
  give_scoped_memory(out.cdf_nodes, scope, {2 * options.m + 1});
  gprpx::setup_marginal(out.log_length_scale_marginal, scope, out.pdf_nodes, out.cdf_nodes);
  gprpx::setup_marginal(out.log_noise_ratio_marginal, scope, out.pdf_nodes, out.cdf_nodes);
}

// The caller must have put a start point in out.mode. The first attempt is not a restart, so up to
// max_mode_restarts + 1 attempts run. Other exceptions pass through and leave the model partly
// filled.
void model_descriptor::fit(model& out, gprsp::problem_descriptor const& problem) const {
  for (long restarts = 0;; ++restarts) {
    try {
      fit_attempt(out, problem, *options_);
      return;
    } catch (gprpx::bad_optimum_error const& e) {
      // Each restart starts from a point of higher density than the last
      // mode; a bound keeps a posterior the search cannot settle on from
      // restarting without end.
      if (restarts == max_mode_restarts) {
        TELKA_PANIC(fmt::format("posterior mode search did not settle after {} restarts", max_mode_restarts));
      }
      out.mode(0) = e.point[0];
      out.mode(1) = e.point[1];
    }
  }
}

// Overwrites points with their unit-square coordinates. Both the interpolation and the separable
// factor need these, so the conversion of all columns comes first; the density is the product of
// the two.
void evaluate_posterior_density(n_array_view<double, 1> out, n_array_view<double, 2> points,
                                gprpx::monotonic_transformer const& t0, sgdi::grid const& grid,
                                n_array_view<double const, 1> nodes, n_array_view<double const, 2> samples) {
  long k = points.columns();
  for (long j = 0; j < k; ++j) t0.from_canonical_point(points.column(j), points.column(j));
  sgdi::interpolate(out, grid, points, 0);
  for (long j = 0; j < k; ++j) out(j) *= gprpx::compute_separable_factor(nodes, samples, points.column(j));
}

} // namespace telka::gprbm
