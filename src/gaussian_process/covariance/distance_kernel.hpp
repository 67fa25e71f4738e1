#pragma once

#include <cmath>

#include "gaussian_process/covariance/covariance_function.hpp"
#include "math_backend/custom/quotient_exponentials.hpp"
#include "math_backend/custom/squared_distances.hpp"

namespace telka::gprcv {

// The operations shared by the kernels that map a stored pairwise distance
// through a formula: Formula gives squared (whether the workspace holds
// squared distances), value(r, l) and derivative1..3(r, k, l) for the stored
// r and the correlation k of the same pair, and exponent_factor and
// exponent_divisions with value(r, l) = exp(exponent_factor r / l ... / l),
// exponent_divisions divisions, the same rounded exponent.
template <class Formula>
class distance_kernel : public covariance_function {
public:
  long num_parameters() const override { return 1; }

  void make_workspace(memmg::managed_ptr<covariance_function_workspace>& out, points_view x) const override {
    auto& ws = out.template emplace<distance_workspace>();
    long n = x.columns();
    long size = lint::strict_packed_size(n);
    if (size == 0) return;
    ws.distances.resize(size);
    zero_diagonal_view distances(ws.distances.data(), n);
    if constexpr (Formula::squared) {
      compute_norm2_squared_matrix(distances, x);
    } else {
      compute_norm2_matrix(distances, x);
    }
  }

  bool compute_workspace(covariance_function_workspace*, points_view, parameters_view) const override { return true; }

  void compute_value_matrix(unit_diagonal_view out, covariance_function_workspace const* ws, points_view,
                            parameters_view params) const override {
    double l = params(0);
    double const* r = distances_of(ws);
    for (long k = 0; k < out.size(); ++k) out.data()[k] = Formula::value(r[k], l);
  }

  void compute_value_matrix(n_array_view<double, 2> out, points_view x1, points_view x2,
                            parameters_view params) const override {
    double l = params(0);
    long d = x1.rows();
    for (long j = 0; j < x2.columns(); ++j) {
      for (long i = 0; i < x1.columns(); ++i) {
        out(i, j) = Formula::value(distance_between(x1.data() + i * d, x2.data() + j * d, d), l);
      }
    }
  }

  // The squared distances by the vectorized kernel, whose sums are those of
  // distance_between; their square roots unless the kernel reads squares.
  void compute_distance_matrix(n_array_view<double, 2> out, points_view x1, points_view x2) const override {
    mbkcst::compute_squared_distances(x1.data(), x1.rows(), x1.columns(), x2.data(), x2.columns(), out.data(),
                                      out.rows());
    if constexpr (!Formula::squared) {
      for (long k = 0; k < out.size(); ++k) out.data()[k] = std::sqrt(out.data()[k]);
    }
  }

  void compute_value_matrix_from_distances(n_array_view<double, 2> out, n_array_view<double const, 2> distances,
                                           parameters_view params) const override {
    mbkcst::compute_quotient_exponentials(distances.data(), Formula::exponent_factor, params(0),
                                          Formula::exponent_divisions, distances.size(), out.data());
  }

  void compute_derivative1_matrix(zero_diagonal_view out, covariance_function_workspace const* ws, points_view,
                                  parameters_view params, unit_diagonal_cview k, long) const override {
    map_derivative(out, ws, params(0), k, [](double r, double kv, double l) { return Formula::derivative1(r, kv, l); });
  }
  void compute_derivative2_matrix(zero_diagonal_view out, covariance_function_workspace const* ws, points_view,
                                  parameters_view params, unit_diagonal_cview k, long) const override {
    map_derivative(out, ws, params(0), k, [](double r, double kv, double l) { return Formula::derivative2(r, kv, l); });
  }
  void compute_derivative3_matrix(zero_diagonal_view out, covariance_function_workspace const* ws, points_view,
                                  parameters_view params, unit_diagonal_cview k, long) const override {
    map_derivative(out, ws, params(0), k, [](double r, double kv, double l) { return Formula::derivative3(r, kv, l); });
  }

protected:
  static double const* distances_of(covariance_function_workspace const* ws) {
    return static_cast<distance_workspace const*>(ws)->distances.data();
  }

private:
  // The plain sum over the d coordinates, in order, of (a_k - b_k)^2; its
  // square root unless the kernel reads squared distances.
  static double distance_between(double const* a, double const* b, long d) {
    double s = 0.0;
    for (long k = 0; k < d; ++k) {
      double t = a[k] - b[k];
      s += t * t;
    }
    return Formula::squared ? s : std::sqrt(s);
  }

  template <class F>
  static void map_derivative(zero_diagonal_view out, covariance_function_workspace const* ws, double l,
                             unit_diagonal_cview k, F f) {
    double const* r = distances_of(ws);
    for (long e = 0; e < out.size(); ++e) out.data()[e] = f(r[e], k.data()[e], l);
  }
};

} // namespace telka::gprcv
