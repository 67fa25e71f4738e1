#pragma once

#include "gaussian_process/covariance/covariance_function.hpp"
#include "n_array/type/n_array_view.hpp"

namespace telka::gprsp {

// A Gaussian-process regression problem: targets y = H^T beta + e at the
// sample points X, e ~ N(0, sigma^2 (K(l) + eta I)). Only read by the models.
// Without regressors H is p = 0 rows with a null data pointer, and its
// second extent is still n: the sample count is read from there.
struct problem_descriptor {
  gprcv::covariance_function const* covariance_function = nullptr;
  n_array_view<double const, 1> y; // n
  n_array_view<double const, 2> x; // d x n
  n_array_view<double const, 2> h; // p x n
};

} // namespace telka::gprsp
