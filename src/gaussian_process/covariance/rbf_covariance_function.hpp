/*
 * Gives distance_kernel the squared-exponential formula and its first three derivatives by l, each
 * built from the kernel value k passed in.
 */
#pragma once

#include "gaussian_process/covariance/distance_kernel.hpp"

namespace telka::gprcv {

// k(s) = exp(-s / (2 l^2)) of the squared distance s.
struct rbf_formula {
  static constexpr bool squared = true;
  static double value(double s, double l) { return std::exp((-0.5 * s) / l / l); }
  // Restates the exponent in value(): -0.5 s divided by l twice, so these must change together.
  static constexpr double exponent_factor = -0.5;
  static constexpr int exponent_divisions = 2;
  static double derivative1(double s, double k, double l) { return s * k / l / l / l; }
  static double derivative2(double s, double k, double l) {
    double l2 = l * l;
    double l4 = l2 * l2;
    double l6 = l4 * l2;
    // Product rule on s k / l^3: k' gives s^2 / l^6, l^-3 gives -3 s / l^4.
    return (s * s / l6 - 3.0 * s / l4) * k;
  }
  static double derivative3(double s, double k, double l) {
    double l2 = l * l;
    double l4 = l2 * l2;
    double l5 = l4 * l;
    double l7 = l5 * l2;
    double l9 = l2 * l7;
    return (s * s * s / l9 - 9.0 * s * s / l7 + 12.0 * s / l5) * k;
  }
};

// The squared-exponential kernel.
class rbf_covariance_function final : public distance_kernel<rbf_formula> {};

} // namespace telka::gprcv
