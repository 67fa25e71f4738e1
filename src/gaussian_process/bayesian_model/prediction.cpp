#include "gaussian_process/bayesian_model/prediction.hpp"

#include <algorithm>
#include <cmath>

#include "base/system/interruption.hpp"
#include "gaussian_process/model/prediction_computation.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::gprbm {

namespace {

// Kx (n x m) at l = exp(u0) and mean_k from it.
void compute_point_mean(n_array_view<double, 1> mean_k, n_array_view<double, 2> kx,
                        gprcv::covariance_function const& kernel, double log_length_scale,
                        n_array_view<double const, 2> x, n_array_view<double const, 2> xs,
                        n_array_view<double const, 1> alpha, n_array_view<double const, 1> beta,
                        n_array_view<double const, 2> hs) {
  double l = std::exp(log_length_scale);
  kernel.compute_value_matrix(kx, x, xs, gprcv::parameters_view(&l, 1));
  gprm::compute_prediction_mean_vector(mean_k, alpha, beta, kx, hs);
}

void add_weighted(n_array_view<double, 1> out, n_array_view<double const, 1> mean_k, double w) {
  for (long j = 0; j < out.extent(); ++j) out(j) = mean_k(j) * w + out(j);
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
  auto kx = allocate_scoped_array<double, 2>(scope, {n, m});
  auto mean_k = allocate_scoped_array<double, 1>(scope, {m});
  for (long k = 0; k < weights.extent(); ++k) {
    double w = weights(k);
    if (w == 0.0) continue;
    bassy::check_interruption();
    compute_point_mean(mean_k, kx, kernel, points(0, k), x, xs, alpha.column(k), beta.column(k), hs);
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
  auto kx = allocate_scoped_array<double, 2>(scope, {n, m});
  auto mean_k = allocate_scoped_array<double, 1>(scope, {m});
  auto whitened = intermediates.whitened.cview();
  for (long k = 0; k < weights.extent(); ++k) {
    double w = weights(k);
    if (w == 0.0) {
      for (long i = 0; i < m; ++i) out(0, k, i) = out(1, k, i) = out(2, k, i) = 0.0;
      continue;
    }
    bassy::check_interruption();
    compute_point_mean(mean_k, kx, kernel, points(0, k), x, xs, intermediates.alpha.cview().column(k),
                       intermediates.beta.cview().column(k), hs);
    double eta = std::exp(points(1, k));
    double spread = std::sqrt(intermediates.s_squared(k) / nu);
    gprm::packed_lower_triangular_view<double const> factor(
        intermediates.cholesky_factors.data() + k * lint::packed_size(n), n);
    for (long i = 0; i < m; ++i) {
      // The 1 x 1 precision of new point i alone; it overwrites column i of
      // Kx, which the mean no longer needs.
      double kxx = 1.0 + eta;
      auto precision = gprm::compute_prediction_pdf_matrix({&kxx, 1}, kx.columns(i, 1), factor, whitened.slice(k),
                                                           n_array_view<double const, 2>(hs.data() + p * i, p, 1));
      out(0, k, i) = w;
      out(1, k, i) = mean_k(i);
      out(2, k, i) = spread / precision.data()[0];
    }
    add_weighted(mean, mean_k, w);
  }
}

double estimate_prediction_workspace_doubles(double samples, double new_points, double hyperparameter_points) {
  return new_points * samples + 2.0 * new_points + 3.0 * hyperparameter_points * new_points;
}

} // namespace telka::gprbm
