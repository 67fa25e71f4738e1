/*
 * Gathers what predictions need at the retained hyperparameter points, in two steps that must run
 * in order. The first sizes the arrays and copies each point's factors and S^2 out of the grid's
 * records; the second solves for alpha, beta and the whitened factors from those copies. A column
 * index means the same retained point in every array and in rt, which carries R^T between the
 * steps.
 */
#include "gaussian_process/bayesian_model/prediction_intermediates.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/assert/assert.hpp"
#include "base/system/interruption.hpp"
#include "gaussian_process/model/prediction_computation.hpp"

namespace telka::gprbm {

void fill_prediction_intermediates(prediction_intermediates& intermediates, n_array<double, 2>& rt,
                                   gprpx::posterior_evaluation_auxiliaries_list const& auxiliaries, long n, long p,
                                   n_array_view<long const, 1> kept) {
  long k = kept.extent();
  long factor_size = lint::packed_size(n);
  long rt_size = lint::packed_size(p);
  intermediates.cholesky_factors.resize(factor_size, k);
  intermediates.s_squared.resize(k);
  intermediates.beta.resize(p, k);
  intermediates.alpha.resize(n, k);
  intermediates.whitened.resize(shape<3>{n, p, k});
  rt.resize(rt_size, k);
  // The first grid point of each record.
  std::vector<std::pair<long, gprpx::posterior_evaluation_auxiliaries const*>> records;
  long total = 0;
  // Each start is the running sum of the earlier counts: records of 3 and 2 points start at 0 and
  // 3, with total 5.
  for (auto const& record : auxiliaries) {
    records.emplace_back(total, &record);
    total += record.ratios.extent();
  }
  for (long j = 0; j < k; ++j) {
    long index = kept(j);
    TELKA_ASSERT(index >= 0);
    TELKA_ASSERT(index < total);
    // The first start above index lies one past the wanted record: with starts 0 and 3, index 3
    // gives the second record, column 0. An empty record shares its start with the next and is
    // passed over.
    auto found = std::upper_bound(records.begin(), records.end(), index,
                                  [](long i, auto const& record) { return i < record.first; });
    auto const& record = *std::prev(found)->second;
    long column = index - std::prev(found)->first;
    std::copy_n(record.cholesky_factors.data() + column * factor_size, factor_size,
                intermediates.cholesky_factors.data() + j * factor_size);
    intermediates.s_squared(j) = record.s_squared(column);
    if (rt_size > 0) std::copy_n(record.rt_factors.data() + column * rt_size, rt_size, rt.data() + j * rt_size);
  }
}

void compute_prediction_intermediates_partial(prediction_intermediates& intermediates, n_array_view<double const, 2> h,
                                              n_array_view<double const, 1> y, n_array_view<double const, 2> rt,
                                              n_array_view<double const, 1> weights) {
  long n = y.extent();
  long p = h.rows();
  auto whitened = intermediates.whitened.view();
  for (long k = 0; k < weights.extent(); ++k) {
    // The predictions skip the same exact zeros, so the columns left unwritten here are not read.
    if (weights(k) == 0.0) continue;
    bassy::check_interruption();
    gprm::compute_prediction_intermediates(intermediates.alpha.view().column(k), whitened.slice(k),
                                           intermediates.beta.view().column(k), h, y,
                                           {intermediates.cholesky_factors.data() + k * lint::packed_size(n), n},
                                           {rt.data() + k * lint::packed_size(p), p});
  }
}

} // namespace telka::gprbm
