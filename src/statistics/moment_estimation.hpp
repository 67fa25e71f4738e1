#pragma once

#include "base/function/function_ref.hpp"
#include "n_array/type/n_array_view.hpp"

namespace telka::satpty {

// The mean and variance of the (not necessarily normalized) density f on
// [a, b] by the n-node Gauss-Legendre rule, 1 <= n <= 100: density is called
// once with all n nodes mapped to [a, b] and writes f there. With weights
// w_i and Z = sum w_i f_i: mean = sum w_i f_i x_i / Z and variance =
// sum (x_i - mean)^2 w_i f_i / Z, each sum compensated (the half-width of
// the interval cancels).
void estimate_moments(double& mean, double& variance,
                      basf::function_ref<void(n_array_view<double, 1> out, n_array_view<double const, 1> points)> density,
                      double a, double b, long n);

} // namespace telka::satpty
