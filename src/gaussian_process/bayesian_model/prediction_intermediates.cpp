#include "gaussian_process/bayesian_model/prediction_intermediates.hpp"

#include "base/system/interruption.hpp"
#include "gaussian_process/model/prediction_computation.hpp"

namespace telka::gprbm {

void compute_prediction_intermediates_partial(prediction_intermediates& intermediates, n_array_view<double const, 2> h,
                                              n_array_view<double const, 1> y, n_array_view<double const, 2> rt,
                                              n_array_view<double const, 1> weights) {
  long n = y.extent();
  long p = h.rows();
  auto whitened = intermediates.whitened.view();
  for (long k = 0; k < weights.extent(); ++k) {
    if (weights(k) == 0.0) continue;
    bassy::check_interruption();
    gprm::compute_prediction_intermediates(intermediates.alpha.view().column(k), whitened.slice(k),
                                           intermediates.beta.view().column(k), h, y,
                                           {intermediates.cholesky_factors.data() + k * lint::packed_size(n), n},
                                           {rt.data() + k * lint::packed_size(p), p});
  }
}

} // namespace telka::gprbm
