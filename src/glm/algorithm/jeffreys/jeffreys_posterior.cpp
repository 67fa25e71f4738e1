#include "glm/algorithm/jeffreys/jeffreys_posterior.hpp"

#include <cmath>
#include <limits>

#include "base/system/interruption.hpp"
#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/product/trace.hpp"
#include "linear_algebra/solve.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glmjfp {

namespace {

constexpr double sqrt2 = 1.4142135623730951;

template <class V>
bool all_finite(V const& v) {
  for (long k = 0; k < v.extent(); ++k) {
    if (!std::isfinite(v(k))) return false;
  }
  return true;
}

// Whether the n x d matrix B = (X diag(sqrt(a)))^T, of which R is the QR
// factor, may be singular, judged against the rounding of the factorization.
// Householder QR gives the exact factor of B + dB with every column
// |db_j| <= n d eps |b_j| (Higham, Accuracy and Stability of Numerical
// Algorithms, Thm 19.4, its constant taken as 1), so |dB|_2 <= n d eps |B|_F;
// the singular values of R come with an error of at most d eps |R|_2 more.
// When B is singular in exact arithmetic, sigma_min(R) is then at most
// (n + 1) d eps |B|_F, and |B|_F = |R|_F up to the same rounding. So the
// information counts as singular when sigma_min(R) is within that bound: on
// exactly dependent features whatever the kernels' rounding, and otherwise
// only when the condition number of A exceeds about 1 / ((n + 1) d eps)^2,
// where its log-determinant is rounding alone. The scaling of B's rows by
// sqrt(a_s) > 0 changes no rank, so its rounding does not enter. A factor that
// is not finite, or whose decomposition fails, counts as singular too.
bool is_singular_within_rounding(scoped_allocator& scope, n_array_view<double const, 2> r, long n) {
  long d = r.rows();
  if (d == 0) return false;
  double frobenius_squared = 0.0;
  for (long i = 0; i < d; ++i) {
    for (long j = 0; j <= i; ++j) frobenius_squared += r(j, i) * r(j, i);
  }
  if (!std::isfinite(frobenius_squared)) return true;
  auto u = allocate_scoped_array<double, 2>(scope, {d, d});
  auto sigma = allocate_scoped_array<double, 1>(scope, {d});
  if (lind::compute_left_singular_value_decomposition(u, sigma, r) != 0) return true;
  constexpr double eps = std::numeric_limits<double>::epsilon();
  double bound = static_cast<double>(n + 1) * static_cast<double>(d) * eps * std::sqrt(frobenius_squared);
  return !(sigma(d - 1) > bound);
}

} // namespace

void setup_value_workspace(value_workspace& workspace, std::pmr::memory_resource* resource, long n, long d) {
  workspace.e = n_array<double, 1>(n, resource);
  workspace.r = n_array<double, 2>(d, d, resource);
}

void compute_exp_u_vector(n_array_view<double, 1> e, n_array_view<double const, 2> x,
                          n_array_view<double const, 1> w) {
  linp::inplace_product(n_array_subview<double, 1>(e), 1.0, linb::transpose(x), w, 0.0);
  for (long s = 0; s < e.extent(); ++s) e(s) = std::exp(e(s));
}

double compute_cost_value(n_array_view<double const, 1> y, n_array_view<double const, 1> e) {
  double cost = 0.0;
  for (long s = 0; s < e.extent(); ++s) cost += std::log1p(y(s) == 0.0 ? e(s) : 1.0 / e(s));
  return cost;
}

void compute_cost_dot_vector(n_array_view<double, 1> c, n_array_view<double const, 1> y,
                             n_array_view<double const, 1> e) {
  for (long s = 0; s < e.extent(); ++s) c(s) = (y(s) == 0.0 ? e(s) : -1.0) / (e(s) + 1.0);
}

void compute_a_dot1_vector(n_array_view<double, 1> a1, n_array_view<double const, 1> e) {
  for (long s = 0; s < e.extent(); ++s) {
    double p = e(s) / (1.0 + e(s));
    double q = 1.0 / (1.0 + e(s));
    a1(s) = p * q * (q - p);
  }
}

void compute_a_dot2_vector(n_array_view<double, 1> a2, n_array_view<double const, 1> e) {
  for (long s = 0; s < e.extent(); ++s) {
    double p = e(s) / (1.0 + e(s));
    double q = 1.0 / (1.0 + e(s));
    a2(s) = p * q * (p * p + q * q) - 4.0 * (p * p) * (q * q);
  }
}

void compute_value_workspace(value_workspace& workspace, problem_descriptor const& problem,
                             n_array_view<double const, 1> w) {
  long d = problem.x.rows();
  long n = problem.x.columns();
  auto e = workspace.e.view();
  compute_exp_u_vector(e, problem.x, w);

  auto scope = make_scoped_allocator();
  // B = X diag(sqrt(a)), turned in place into its n x d transpose.
  auto b = allocate_scoped_array<double, 2>(scope, {d, n});
  for (long s = 0; s < n; ++s) {
    double scale = std::sqrt(e(s) / (e(s) + 1.0) / (e(s) + 1.0));
    for (long i = 0; i < d; ++i) b(i, s) = problem.x(i, s) * scale;
  }
  auto bt = lino::inplace_transpose(b);
  auto tau = allocate_scoped_array<double, 1>(scope, {d});
  auto [q, r] = lind::compute_inplace_qr_decomposition(bt, tau);
  // The leading d x d block of the factor; its strict lower part is zero.
  auto& r_out = workspace.r;
  for (long i = 0; i < d; ++i) {
    for (long j = 0; j < d; ++j) r_out(j, i) = j <= i ? r(j, i) : 0.0;
  }

  workspace.cost = compute_cost_value(problem.y, e);
  if (is_singular_within_rounding(scope, r_out.cview(), n)) {
    // det A = 0: the prior vanishes and F is +infinity.
    workspace.log_prior = std::numeric_limits<double>::infinity();
    return;
  }
  double log_det = 0.0;
  for (long i = 0; i < d; ++i) log_det += std::log(std::fabs(r_out(i, i)));
  workspace.log_prior = -log_det;
}

bool compute_value(double& value, value_workspace const& workspace) {
  value = workspace.cost + workspace.log_prior;
  return std::isfinite(value);
}

void setup_gradient_hessian_workspace(gradient_hessian_workspace& workspace, scoped_allocator& scope, long n,
                                      long d) {
  workspace.z = allocate_scoped_array<double, 2>(scope, {d, n});
  workspace.t = allocate_scoped_array<double, 2>(scope, {d, d}).as<linb::symmetric_structure>();
  workspace.g = allocate_scoped_array<double, 1>(scope, {d});
}

void compute_gradient_hessian_workspace(gradient_hessian_workspace& workspace, value_workspace const& value,
                                        problem_descriptor const& problem) {
  long d = problem.x.rows();
  long n = problem.x.columns();
  auto r = value.r.cview().as<linb::upper_triangular_structure>();
  lins::inplace_left_solve(linb::transpose(r), 1.0, problem.x, workspace.z);
  n_array_view<double const, 2> z = workspace.z;

  auto scope = make_scoped_allocator();
  auto a1 = allocate_scoped_array<double, 1>(scope, {n});
  compute_a_dot1_vector(a1, value.e.cview());
  long packed = lint::packed_size(d);
  auto p = allocate_scoped_array<double, 2>(scope, {packed, d});
  for (long i = 0; i < d; ++i) {
    bassy::check_interruption();
    auto feature_scope = make_scoped_allocator();
    // U_i = sum_s a'_s X[i, s] z_s z_s^T, the derivative of A's inverse
    // square root pieces along feature i.
    auto factor = allocate_scoped_array<double, 1>(feature_scope, {n});
    for (long s = 0; s < n; ++s) factor(s) = a1(s) * problem.x(i, s);
    auto u = allocate_scoped_array<double, 2>(feature_scope, {d, d}).as<linb::symmetric_structure>();
    linp::inplace_symmetric_rank_update(u, 1.0, factor, z, 0.0);
    double trace = 0.0;
    for (long j = 0; j < d; ++j) trace += u(j, j);
    workspace.g(i) = trace;
    // With the off-diagonal entries scaled by sqrt(2), the dot product of
    // two packed columns is the Frobenius product of two U's.
    long m = 0;
    for (long k = 0; k < d; ++k) {
      for (long j = k; j < d; ++j) p(m++, i) = j == k ? u(j, k) : u(j, k) * sqrt2;
    }
  }
  linp::inplace_symmetric_rank_update(workspace.t, 1.0, linb::transpose(n_array_view<double const, 2>(p)), 0.0);
}

bool compute_gradient_hessian(n_array_view<double, 1> gradient,
                              n_array_view<double, 2, linb::symmetric_structure> hessian,
                              value_workspace const& value, gradient_hessian_workspace const& workspace,
                              problem_descriptor const& problem) {
  long d = problem.x.rows();
  long n = problem.x.columns();
  auto e = value.e.cview();
  auto x = problem.x;
  auto scope = make_scoped_allocator();
  auto c = allocate_scoped_array<double, 1>(scope, {n});
  compute_cost_dot_vector(c, problem.y, e);
  linp::inplace_product(n_array_subview<double, 1>(gradient), 1.0, x, c, 0.0);
  for (long i = 0; i < d; ++i) gradient(i) -= 0.5 * workspace.g(i);
  if (!all_finite(gradient)) return false;

  linp::inplace_cholesky_product(hessian, value.r.cview().as<linb::upper_triangular_structure>());
  for (long i = 0; i < d; ++i) {
    for (long j = i; j < d; ++j) hessian(j, i) += 0.5 * workspace.t(j, i);
  }
  auto h = allocate_scoped_array<double, 1>(scope, {n});
  for (long s = 0; s < n; ++s) {
    double sum = 0.0;
    for (long j = 0; j < d; ++j) sum += workspace.z(j, s) * workspace.z(j, s);
    h(s) = sum;
  }
  auto a2 = allocate_scoped_array<double, 1>(scope, {n});
  compute_a_dot2_vector(a2, e);
  for (long i = 0; i < d; ++i) {
    bassy::check_interruption();
    for (long j = i; j < d; ++j) {
      double sum = 0.0;
      for (long s = 0; s < n; ++s) sum += a2(s) * h(s) * x(j, s) * x(i, s);
      hessian(j, i) -= 0.5 * sum;
    }
  }
  for (long i = 0; i < d; ++i) {
    for (long j = i; j < d; ++j) {
      if (!std::isfinite(hessian(j, i))) return false;
    }
  }
  return true;
}

} // namespace telka::glmjfp
