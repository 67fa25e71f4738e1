#pragma once

#include "gaussian_process/covariance/distance_kernel.hpp"

namespace telka::gprcv {

// k(d) = exp(-d / l) of the Euclidean distance d.
struct power1_formula {
  static constexpr bool squared = false;
  static double value(double d, double l) { return std::exp(-d / l); }
  static constexpr double exponent_factor = -1.0;
  static constexpr int exponent_divisions = 1;
  static double derivative1(double d, double k, double l) { return k * d / l / l; }
  static double derivative2(double d, double k, double l) {
    double l2 = l * l;
    double l3 = l * l2;
    double l4 = l2 * l2;
    return (d * d / l4 - 2.0 * d / l3) * k;
  }
  static double derivative3(double d, double k, double l) {
    double l2 = l * l;
    double l4 = l2 * l2;
    double l5 = l4 * l;
    double l6 = l * l5;
    return (d * d * d / l6 - 6.0 * d * d / l5 + 6.0 * d / l4) * k;
  }
};

// The exponential kernel; it also gives K as a zero-diagonal remainder
// expm1(-d / l) plus the all-ones matrix.
class power1_covariance_function final : public distance_kernel<power1_formula> {
public:
  void compute_value_cavity_matrix(zero_diagonal_view out, double& c, covariance_function_workspace const* ws,
                                   points_view x, parameters_view params) const override;
};

} // namespace telka::gprcv
