/*
 * Fills the exponential kernel's off-diagonal remainder from the workspace's distances, with the
 * all-ones matrix's weight in c.
 */
#include "gaussian_process/covariance/power1_covariance_function.hpp"

namespace telka::gprcv {

void power1_covariance_function::compute_value_cavity_matrix(zero_diagonal_view out, double& c,
                                                             covariance_function_workspace const* ws, points_view,
                                                             parameters_view params) const {
  double l = params(0);
  double const* d = distances_of(ws);
  // expm1 keeps digits that exp(-d / l) - 1 would cancel when d is far below l.
  for (long k = 0; k < out.size(); ++k) out.data()[k] = std::expm1(-d[k] / l);
  c = 1.0;
}

} // namespace telka::gprcv
