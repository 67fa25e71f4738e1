/*
 * Maps the protocol's kernel choice to a concrete covariance object, built in place in the
 * caller's managed pointer and used from there through the base class.
 */
#include "computation_server/engine/covariance_function_utility.hpp"

#include "gaussian_process/covariance/power1_covariance_function.hpp"
#include "gaussian_process/covariance/rbf_covariance_function.hpp"

namespace telka::csven {

void make_covariance_function(memmg::managed_ptr<gprcv::covariance_function>& out,
                              csvpv1::covariance_function_t covariance_function) {
  if (covariance_function == csvpv1::covariance_function_t::rbf) {
    out.emplace<gprcv::rbf_covariance_function>();
  } else {
    out.emplace<gprcv::power1_covariance_function>();
  }
}

} // namespace telka::csven
