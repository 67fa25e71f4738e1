#include "numeric/quadrature/exp_sinh_integrator.hpp"

#include <cfloat>
#include <cmath>

#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "n_array/type/scoped_array.hpp"
#include "numeric/quadrature/exp_sinh_quadrature_table.hpp"

namespace telka::numqd {

namespace {

using vector_view = n_array_view<double, 1>;

// The row's sums of w f(x) and w |f(x)| over all its entries, or over the
// entries up to the far-tail cut when threshold is given: the row stops after
// an entry beyond x = 100 whose largest term is below threshold, as the
// previous entry's was.
bool sum_row(vector_view sum, vector_view abs_sum, vector_view f, long row,
             basf::function_ref<bool(n_array_view<double, 1> out, double x)> integrand, double const* threshold) {
  n_array_view<double const, 1> nodes, weights;
  get_exp_sinh_quadrature_table().get_row(nodes, weights, row);
  long n = sum.size();
  for (long j = 0; j < n; ++j) sum[j] = abs_sum[j] = 0;
  double previous_max = 1.0;
  for (long i = 0; i < nodes.size(); ++i) {
    double x = nodes[i], w = weights[i];
    if (!integrand(f, x)) return false;
    double term_max = -DBL_MAX;
    for (long j = 0; j < n; ++j) {
      double term = w * f[j];
      sum[j] += term;
      abs_sum[j] += w * std::fabs(f[j]);
      // NaN terms are ignored by the comparison.
      if (std::fabs(term) > term_max) term_max = std::fabs(term);
    }
    if (threshold && x > 100 && previous_max < *threshold && term_max < *threshold) break;
    previous_max = term_max;
  }
  return true;
}

double max_change(vector_view current, vector_view previous) {
  double error = -DBL_MAX;
  for (long j = 0; j < current.size(); ++j) error = std::fmax(error, std::fabs(current[j] - previous[j]));
  return error;
}

double min_component(vector_view v) {
  double m = DBL_MAX;
  for (long j = 0; j < v.size(); ++j) m = std::fmin(m, v[j]);
  return m;
}

} // namespace

bool exp_sinh_integrator::integrate(exp_sinh_integrator_result& result,
                                    basf::function_ref<bool(n_array_view<double, 1> out, double x)> integrand) const {
  vector_view estimate = result.values;
  long const n = estimate.size();
  auto scope = make_scoped_allocator();
  auto f = allocate_scoped_array<double, 1>(scope, {n});
  auto sum = allocate_scoped_array<double, 1>(scope, {n});
  auto abs_sum = allocate_scoped_array<double, 1>(scope, {n});
  auto l1 = allocate_scoped_array<double, 1>(scope, {n});
  auto previous = allocate_scoped_array<double, 1>(scope, {n});

  // Row 0 has step 1; the result is written only once the row is complete.
  if (!sum_row(sum, abs_sum, f, 0, integrand, nullptr)) return false;
  for (long j = 0; j < n; ++j) {
    estimate[j] = sum[j];
    l1[j] = abs_sum[j];
  }
  // Row 1: the step halves.
  if (!sum_row(sum, abs_sum, f, 1, integrand, nullptr)) return false;
  for (long j = 0; j < n; ++j) {
    previous[j] = estimate[j];
    estimate[j] = (estimate[j] + sum[j]) / 2;
    l1[j] = (l1[j] + abs_sum[j]) / 2;
  }
  double error = max_change(estimate, previous);
  // Terms below this share of the L1 mass count as negligible in the tail.
  double const threshold = 0x1p-52 * min_component(l1);

  for (long row = 2; row < exp_sinh_quadrature_table_rows; ++row) {
    bassy::check_interruption();
    for (long j = 0; j < n; ++j) previous[j] = estimate[j];
    if (!sum_row(sum, abs_sum, f, row, integrand, &threshold)) return false;
    double step = std::ldexp(1.0, static_cast<int>(-row));
    bool finite = true;
    for (long j = 0; j < n; ++j) {
      estimate[j] = estimate[j] / 2 + step * sum[j];
      l1[j] = l1[j] / 2 + step * abs_sum[j];
      finite = finite && std::isfinite(l1[j]);
    }
    if (!finite) TELKA_PANIC("integrand not finite");
    error = max_change(estimate, previous);
    if (options_->tolerance * min_component(l1) > error) break;
  }
  result.error = error;
  return true;
}

} // namespace telka::numqd
