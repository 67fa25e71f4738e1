#pragma once

#include <limits>
#include <list>

#include "gaussian_process/posterior_approx/monotonic_transformer.hpp"
#include "gaussian_process/posterior_approx/reference_evaluation.hpp"
#include "gaussian_process/problem_descriptor.hpp"
#include "gaussian_process/value_workspace.hpp"
#include "n_array/type/n_array.hpp"
#include "sparse_grid/function_evaluator.hpp"
#include "sparse_grid/grid.hpp"

namespace telka::gprpx {

// What one evaluator call leaves for predictions, for its k points in
// order, on the default resource. A point where the density is undefined has
// ratio 0, S^2 0 and zero columns.
struct posterior_evaluation_auxiliaries {
  n_array<double, 1> ratios;           // k: density / separable factor
  n_array<double, 2> cholesky_factors; // n(n+1)/2 x k: packed L of K_eta
  n_array<double, 1> s_squared;        // k
  n_array<double, 2> rt_factors;       // p(p+1)/2 x k: packed R^T; empty for p = 0
};

using posterior_evaluation_auxiliaries_list = std::list<posterior_evaluation_auxiliaries>;

// The function the sparse grid interpolates over the unit square: the ratio
// of the density exp(lp(u) - lp_mode) to the separable factor (1 at the
// centre), followed by the 2p + 1 auxiliary values of the point divided by
// those at the mode. Each call appends one record to the list, so record i
// belongs to the subgrid of creation index i. Every evaluation costs one
// O(n^3) value workspace and checks for interruption.
class posterior_evaluator final : public sgdi::function_evaluator {
public:
  posterior_evaluator(posterior_evaluation_auxiliaries_list& list, gprpt::value_workspace& ws,
                      monotonic_transformer const& transformer, gprsp::problem_descriptor const& problem,
                      reference_evaluation const& reference, n_array_view<double const, 1> nodes,
                      n_array_view<double const, 2> samples,
                      double memory_limit_bytes = std::numeric_limits<double>::infinity()) noexcept
      : list_(&list), ws_(&ws), transformer_(&transformer), problem_(problem), reference_(&reference),
        nodes_(nodes), samples_(samples), memory_limit_bytes_(memory_limit_bytes) {}

  long num_dims() const override { return 2; }
  long range_extent() const override { return 2 * problem_.h.rows() + 2; }

  // Throws approximation_memory_error before evaluating anything when the
  // points, with those of the list, would take more than the memory limit,
  // and bad_optimum_error when a point's lp exceeds lp_mode by more than
  // 0.001. A point where the workspace is undefined, or its lp is not finite,
  // has density 0.
  void compute_surpluses_and_errors(n_array_view<double, 2> surpluses, n_array_view<double, 1> errors,
                                    n_array_view<double const, 2> points,
                                    n_array_view<double const, 2> values) const override;

private:
  posterior_evaluation_auxiliaries_list* list_;
  gprpt::value_workspace* ws_;
  monotonic_transformer const* transformer_;
  gprsp::problem_descriptor problem_;
  reference_evaluation const* reference_;
  n_array_view<double const, 1> nodes_;
  n_array_view<double const, 2> samples_;
  double memory_limit_bytes_;
};

// The largest lp(u) - lp_mode that still counts as the mode's own level.
inline constexpr double bad_optimum_threshold = 0.001;

// Reorders the records from call order into the grid's point order (that of
// sgdb::fill_point_matrix): record by record the subgrids of the grid in
// grid order, each found by its creation index. Records of evaluated
// subgrids that the grid did not keep are dropped.
void rearrange_posterior_evaluation_auxiliaries(posterior_evaluation_auxiliaries_list& list, sgdi::grid const& g);

} // namespace telka::gprpx
