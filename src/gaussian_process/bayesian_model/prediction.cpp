#include "gaussian_process/bayesian_model/prediction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "gaussian_process/model/prediction_computation.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/product/split_triangular.hpp"
#include "linear_algebra/product/trace.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::gprbm {

namespace {

// Kx (n x m) at l = exp(u0) from the distances of the training and the new
// points, and mean_k from it.
void compute_point_mean(n_array_view<double, 1> mean_k, n_array_view<double, 2> kx,
                        gprcv::covariance_function const& kernel, double log_length_scale,
                        n_array_view<double const, 2> distances, n_array_view<double const, 1> alpha,
                        n_array_view<double const, 1> beta, n_array_view<double const, 2> hs) {
  double l = std::exp(log_length_scale);
  kernel.compute_value_matrix_from_distances(kx, distances, gprcv::parameters_view(&l, 1));
  gprm::compute_prediction_mean_vector(mean_k, alpha, beta, kx, hs);
}

void add_weighted(n_array_view<double, 1> out, n_array_view<double const, 1> mean_k, double w) {
  for (long j = 0; j < out.extent(); ++j) out(j) = mean_k(j) * w + out(j);
}

// The squared norm of each column of v (n x m), plain sums in row order.
void fill_column_squares(n_array_view<double, 1> out, n_array_view<double const, 2> v) {
  long n = v.rows();
  for (long i = 0; i < v.columns(); ++i) {
    double const* column = v.data() + i * n;
    double s = 0.0;
    for (long r = 0; r < n; ++r) s += column[r] * column[r];
    out(i) = s;
  }
}

// z_i = C_i A^-1 C_i^T for the rows C_i of C = Hs^T - V^T W (m x p), V = L^-1 Kx
// and W = L^-1 H^T (n x p) whose Gram matrix W^T W is A = H G H^T: with
// A = R^T R, z_i is the squared norm of row i of C R^-1. Fails with
// "r22 matrix not invertible" when A is not positive definite.
void fill_regressor_terms(n_array_view<double, 1> z, n_array_view<double, 2> c, n_array_view<double, 2> a,
                          n_array_view<double const, 2> v, n_array_view<double const, 2> w,
                          n_array_view<double const, 2> hs) {
  long m = c.rows();
  long p = c.columns();
  lino::inplace_copy_transpose(c, hs);
  linp::inplace_product(c, -1.0, linb::transpose(v), w, 1.0);
  linp::inplace_product(a, 1.0, linb::transpose(w), w, 0.0);
  n_array_view<double, 2, linb::symmetric_structure> gram(a.data(), p, p);
  auto factor = lind::compute_inplace_cholesky_decomposition(gram);
  if (!factor) TELKA_PANIC("r22 matrix not invertible");
  // C R^-1 = C L_A^-T for the lower factor L_A = R^T.
  linp::split_right_solve_transposed(m, p, a.data(), p, c.data(), m);
  for (long i = 0; i < m; ++i) {
    double s = 0.0;
    for (long e = 0; e < p; ++e) s += c(i, e) * c(i, e);
    z(i) = s;
  }
}

} // namespace

void compute_prediction_mean_vector(n_array_view<double, 1> out, gprcv::covariance_function const& kernel,
                                    n_array_view<double const, 2> points, n_array_view<double const, 1> weights,
                                    n_array_view<double const, 2> x, n_array_view<double const, 2> xs,
                                    n_array_view<double const, 2> alpha, n_array_view<double const, 2> beta,
                                    n_array_view<double const, 2> hs) {
  long n = x.columns();
  long m = xs.columns();
  std::fill(out.data(), out.data() + m, 0.0);
  auto scope = make_scoped_allocator();
  auto distances = allocate_scoped_array<double, 2>(scope, {n, m});
  kernel.compute_distance_matrix(distances, x, xs);
  auto kx = allocate_scoped_array<double, 2>(scope, {n, m});
  auto mean_k = allocate_scoped_array<double, 1>(scope, {m});
  for (long k = 0; k < weights.extent(); ++k) {
    double w = weights(k);
    if (w == 0.0) continue;
    bassy::check_interruption();
    compute_point_mean(mean_k, kx, kernel, points(0, k), distances, alpha.column(k), beta.column(k), hs);
    add_weighted(out, mean_k, w);
  }
}

void compute_prediction_pdfs(n_array_view<double, 3> out, n_array_view<double, 1> mean,
                             gprcv::covariance_function const& kernel, n_array_view<double const, 2> points,
                             n_array_view<double const, 1> weights, prediction_intermediates const& intermediates,
                             n_array_view<double const, 2> x, n_array_view<double const, 2> xs,
                             n_array_view<double const, 2> hs) {
  long n = x.columns();
  long m = xs.columns();
  long p = hs.rows();
  double nu = static_cast<double>(n - p);
  std::fill(mean.data(), mean.data() + m, 0.0);
  auto scope = make_scoped_allocator();
  auto distances = allocate_scoped_array<double, 2>(scope, {n, m});
  kernel.compute_distance_matrix(distances, x, xs);
  auto kx = allocate_scoped_array<double, 2>(scope, {n, m});
  auto mean_k = allocate_scoped_array<double, 1>(scope, {m});
  auto factor = allocate_scoped_array<double, 2>(scope, {n, n});
  auto variances = allocate_scoped_array<double, 1>(scope, {m});
  auto terms = allocate_scoped_array<double, 1>(scope, {m});
  auto c = allocate_scoped_array<double, 2>(scope, {m, p});
  auto a = allocate_scoped_array<double, 2>(scope, {p, p});
  auto whitened = intermediates.whitened.cview();
  for (long k = 0; k < weights.extent(); ++k) {
    double w = weights(k);
    if (w == 0.0) {
      for (long i = 0; i < m; ++i) out(0, k, i) = out(1, k, i) = out(2, k, i) = 0.0;
      continue;
    }
    bassy::check_interruption();
    compute_point_mean(mean_k, kx, kernel, points(0, k), distances, intermediates.alpha.cview().column(k),
                       intermediates.beta.cview().column(k), hs);
    double eta = std::exp(points(1, k));
    double spread = std::sqrt(intermediates.s_squared(k) / nu);
    // V = L^-1 Kx by one level-3 solve; column i gives the conditional
    // variance S22_i = (1 + eta) - v_i^T v_i of new point i alone.
    gprm::unpack_factor(factor, {intermediates.cholesky_factors.data() + k * lint::packed_size(n), n});
    gprm::solve_factor(kx, factor);
    fill_column_squares(variances, kx);
    if (p > 0) {
      fill_regressor_terms(terms, c, a, kx, whitened.slice(k), hs);
    } else {
      std::fill(terms.data(), terms.data() + m, 0.0);
    }
    // The 1 x 1 precision Lambda_i = (S22_i + C_i A^-1 C_i^T)^-1 of new point
    // i and the scale sqrt(S^2 / nu) / sqrt(Lambda_i) of its Student-t.
    for (long i = 0; i < m; ++i) {
      double s22 = (1.0 + eta) - variances(i);
      if (!(s22 > 0.0)) TELKA_PANIC("g22 is not invertible");
      double precision = 1.0 / (s22 + terms(i));
      if (!(precision > 0.0 && precision < std::numeric_limits<double>::infinity())) {
        TELKA_PANIC("r22 matrix not invertible");
      }
      out(0, k, i) = w;
      out(1, k, i) = mean_k(i);
      out(2, k, i) = spread / std::sqrt(precision);
    }
    add_weighted(mean, mean_k, w);
  }
}

double estimate_prediction_workspace_doubles(double samples, double new_points, double hyperparameter_points,
                                             double regressors, bool densities) {
  double mean = 2.0 * new_points * samples + 2.0 * new_points + 3.0 * hyperparameter_points * new_points;
  if (!densities) return mean;
  return mean + samples * samples + new_points * (2.0 + regressors) + regressors * regressors;
}

} // namespace telka::gprbm
