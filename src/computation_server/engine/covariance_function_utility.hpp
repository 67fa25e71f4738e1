#pragma once

#include "base/memory/managed_ptr.hpp"
#include "computation_server/protocol/protocol_enums.hpp"
#include "gaussian_process/covariance/covariance_function.hpp"

namespace telka::csven {

// Installs the kernel of a Gaussian-process request in out (empty, with the
// resource to take the kernel from): rbf gives the squared-exponential
// kernel, every other value the exponential one.
void make_covariance_function(memmg::managed_ptr<gprcv::covariance_function>& out,
                              csvpv1::covariance_function_t covariance_function);

} // namespace telka::csven
