/*
 * Evaluates the posterior at new sparse grid points, returns how far the current interpolant is
 * off, and keeps the matrix factors of each point for later predictions.
 * compute_surpluses_and_errors adds one record per call, and
 * rearrange_posterior_evaluation_auxiliaries later puts the records into grid order. Although
 * const, the evaluation overwrites the shared workspace and grows the shared list, so calls must
 * not overlap and their order matters.
 */
#include "gaussian_process/posterior_approx/posterior_evaluator.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "gaussian_process/posterior_approx/approximation_memory_error.hpp"
#include "gaussian_process/posterior_approx/bad_optimum_error.hpp"
#include "gaussian_process/posterior_approx/separable_fit.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::gprpx {

void posterior_evaluator::compute_surpluses_and_errors(n_array_view<double, 2> surpluses,
                                                       n_array_view<double, 1> errors,
                                                       n_array_view<double const, 2> points,
                                                       n_array_view<double const, 2> values) const {
  long k = points.columns();
  long n = problem_.h.columns(), p = problem_.h.rows();
  long r = range_extent();
  long l_size = n * (n + 1) / 2, rt_size = p * (p + 1) / 2;
  // Earlier records count as well, since they stay in memory. The check precedes the resizes, so
  // an excessive request fails before it allocates.
  long total = k;
  for (auto const& record : *list_) total += record.ratios.extent();
  double bytes = approximation_bytes(total, n, p);
  if (bytes > memory_limit_bytes_) throw approximation_memory_error(total, bytes);
  posterior_evaluation_auxiliaries kept;
  kept.ratios.resize(k);
  kept.cholesky_factors.resize(l_size, k);
  kept.s_squared.resize(k);
  kept.rt_factors.resize(rt_size, k);

  auto scope = make_scoped_allocator();
  auto a = allocate_scoped_array<double, 1>(scope, {r - 1});
  auto const& reference = reference_->auxiliaries;
  for (long j = 0; j < k; ++j) {
    bassy::check_interruption();
    double w[2] = {points(0, j), points(1, j)};
    n_array_view<double const, 1> wv(w, 2);
    double u[2];
    transformer_->to_canonical_point(n_array_view<double, 1>(u, 2), wv);
    double s = 1.0 * compute_separable_factor(nodes_, samples_, wv);
    double c0 = values(0, j);

    double m = 0;
    bool defined = gprpt::compute_value_workspace(*ws_, problem_, std::exp(u[0]), std::exp(u[1]));
    if (defined) {
      m = ((u[1] + u[0]) - gprpt::compute_value(*ws_)) - reference_->value;
      // S^2 at or below 0 leaves F not finite: no density either.
      defined = std::isfinite(m);
    }
    if (!defined) {
      kept.ratios[j] = 0;
      kept.s_squared[j] = 0;
      std::fill_n(kept.cholesky_factors.view().column(j).data(), l_size, 0.0);
      std::fill_n(kept.rt_factors.view().column(j).data(), rt_size, 0.0);
      // The ratio is taken as 0 here, so the surplus is 0 - c0. The auxiliaries have no value at
      // such a point, and a zero surplus leaves their interpolant as it is.
      surpluses(0, j) = -c0;
      for (long i = 1; i < r; ++i) surpluses(i, j) = 0;
      errors[j] = std::fabs(s * c0);
      continue;
    }
    // A point slightly above the mode is tolerated: m = 0.0005 passes, m = 0.002 throws. The
    // record of this call is then discarded and the list stays unchanged.
    if (m > bad_optimum_threshold) throw bad_optimum_error(m, u[0], u[1]);

    double density = std::exp(m);
    double ratio = density / s;
    surpluses(0, j) = ratio - c0;
    evaluate_auxillary_interpolants(a, *ws_, problem_);
    double error = 0;
    for (long i = 0; i < r - 1; ++i) {
      double surplus = a[i] / reference[i] - values(1 + i, j);
      surpluses(1 + i, j) = surplus;
      // Weighting by the density makes auxiliary misfits matter little in the tails: a surplus of
      // 0.5 at density 0.0001 counts as 0.00005.
      error = std::max(error, std::fabs(surplus * density));
    }
    // Multiplying by s turns the ratio's surplus back into an error of the density. With s = 0.5,
    // density 0.4 and c0 = 0.7 the surplus is 0.1 and the error 0.05.
    errors[j] = std::max(error, std::fabs(s * surpluses(0, j)));

    kept.ratios[j] = ratio;
    kept.s_squared[j] = ws_->s_squared;
    std::copy_n(ws_->l.data(), l_size, kept.cholesky_factors.view().column(j).data());
    if (p > 0) std::copy_n(ws_->rt.data(), rt_size, kept.rt_factors.view().column(j).data());
  }
  list_->push_back(std::move(kept));
}

void rearrange_posterior_evaluation_auxiliaries(posterior_evaluation_auxiliaries_list& list, sgdi::grid const& g) {
  std::vector<posterior_evaluation_auxiliaries*> by_call;
  by_call.reserve(list.size());
  for (auto& record : list) by_call.push_back(&record);
  posterior_evaluation_auxiliaries_list ordered;
  for (auto const& s : g.subgrids()) {
    // The creation index serves as the call number, which holds only if the list has exactly one
    // record per evaluator call, in call order.
    long index = s.creation_index;
    if (index < 0 || index >= static_cast<long>(by_call.size()) || by_call[index] == nullptr) {
      TELKA_PANIC("no evaluation record for a subgrid of the grid");
    }
    // Each subgrid has its own creation index, so a record is taken at most
    // once and can be moved.
    ordered.push_back(std::move(*by_call[index]));
    // Clearing the entry makes a repeated index panic instead of handing out a moved-from record.
    by_call[index] = nullptr;
  }
  list = std::move(ordered);
}

} // namespace telka::gprpx
