#include "gaussian_process/value_workspace.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "linear_algebra/blocked_cholesky.hpp"
#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/full_symmetric.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/product/trace.hpp"
#include "linear_algebra/solve.hpp"
#include "linear_algebra/triangular_solve.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::gprpt {

namespace {

double* take(std::pmr::polymorphic_allocator<>& allocator, long count) {
  if (count <= 0) return nullptr;
  return static_cast<double*>(allocator.allocate_bytes(sizeof(double) * static_cast<std::size_t>(count), 64));
}

template <class V>
void give(V& view, std::pmr::polymorphic_allocator<>& allocator, long order, long count) {
  if (view.data() == nullptr) view = V(take(allocator, count), order);
}

void give(n_array_view<double, 2>& view, std::pmr::polymorphic_allocator<>& allocator, long rows, long columns) {
  if (view.data() == nullptr) view = n_array_view<double, 2>(take(allocator, rows * columns), rows, columns);
}

void pack_lower(packed_lower_triangular_view<double> l, n_array_view<double const, 2> a) {
  long n = l.order();
  double* out = l.data();
  for (long j = 0; j < n; ++j) {
    for (long i = j; i < n; ++i) *out++ = a(i, j);
  }
}

// Sigma's lower Cholesky factor in place, its last pivot from the
// determinant det Sigma = (n - p) det(Schur complement) of the centred traces
// instead of from the cancelling uncentred ones. False when Sigma is not
// positive definite.
bool factor_sigma(packed_symmetric_view<double> sigma, centred_sigma_traces const& centred) {
  double a = sigma(0, 0), b = sigma(1, 0), c = sigma(2, 0);
  double d = sigma(1, 1), e = sigma(2, 1), m = sigma(2, 2);
  double schur = centred.ww * centred.pp - centred.wp * centred.wp;
  if (!(a > 0.0) || !(m > 0.0) || !(schur > 0.0)) return false;
  double c11 = std::sqrt(a);
  double c21 = b / c11;
  double c31 = c / c11;
  double pivot2 = d - c21 * c21;
  if (!(pivot2 > 0.0)) return false;
  double c22 = std::sqrt(pivot2);
  double c32 = (e - c21 * c31) / c22;
  double pivot3 = m * schur / (a * pivot2);
  if (!(pivot3 > 0.0) || !std::isfinite(pivot3)) return false;
  sigma(0, 0) = c11;
  sigma(1, 0) = c21;
  sigma(2, 0) = c31;
  sigma(1, 1) = c22;
  sigma(2, 1) = c32;
  sigma(2, 2) = std::sqrt(pivot3);
  return true;
}

// The rounding of S^2 = |u|^2 - |Q^T u|^2 relative to |u|^2, u = L^-1 y, when
// u lies in the span of Q in exact arithmetic: the two plain sums of squares
// err by at most n eps |u|^2 and (with the n-term dot products of Q^T u)
// 2 n sqrt(p) eps |u|^2; Q = Z R^-1 from the Householder factor of Z, whose
// backward error is at most n p eps |Z| (its constant taken as 1), is
// orthonormal to 2 n p eps kappa(R), which errs |Q^T u|^2 by as much again
// times |u|^2. Together at most 6 n p kappa(R) eps. The solves by L keep u
// in the span of L^-1 H^T to first order in their rounding, so they add only
// a second-order term. A singular or not finite R gives infinity.
double s_squared_rounding_bound(packed_lower_triangular_view<double const> rt, long n) {
  long p = rt.order();
  auto scope = make_scoped_allocator();
  auto r = allocate_scoped_array<double, 2>(scope, {p, p});
  for (long j = 0; j < p; ++j) {
    for (long i = 0; i < p; ++i) r(i, j) = i >= j ? rt(i, j) : 0.0;
  }
  auto u = allocate_scoped_array<double, 2>(scope, {p, p});
  auto sigma = allocate_scoped_array<double, 1>(scope, {p});
  constexpr double infinity = std::numeric_limits<double>::infinity();
  if (lind::compute_left_singular_value_decomposition(u, sigma, r) != 0) return infinity;
  if (!(sigma(p - 1) > 0.0)) return infinity;
  double kappa = sigma(0) / sigma(p - 1);
  constexpr double eps = std::numeric_limits<double>::epsilon();
  return 6.0 * static_cast<double>(n) * static_cast<double>(p) * kappa * eps;
}

} // namespace

void fill_lower_triangle(n_array_view<double, 2> a, double const* strict, double diagonal) {
  long n = a.rows();
  for (long j = 0; j < n; ++j) {
    a(j, j) = diagonal;
    for (long i = j + 1; i < n; ++i) a(i, j) = *strict++;
  }
}

// Filled backwards: every entry moves to a place at or after its packed one,
// past every entry not yet moved.
void unpack_strict_lower_in_place(n_array_view<double, 2> a) {
  long n = a.rows();
  double* d = a.data();
  long k = lint::strict_packed_size(n);
  for (long j = n - 1; j >= 0; --j) {
    for (long i = n - 1; i > j; --i) d[i + j * n] = d[--k];
    d[j + j * n] = 0.0;
  }
}

void setup_value_workspace(value_workspace& ws, std::pmr::polymorphic_allocator<> allocator, long n, long p) {
  give(ws.l, allocator, n, lint::packed_size(n));
  give(ws.whitened, allocator, n, p);
  give(ws.rt, allocator, p, lint::packed_size(p));
  give(ws.q, allocator, n, p);
  give(ws.b, allocator, n, n);
  give(ws.c, allocator, n, n);
  give(ws.sigma, allocator, 3, 6);
}

void setup_value_workspace(value_workspace& ws, memmg::managed_ptr<gprcv::covariance_function_workspace>& covariance,
                           std::pmr::polymorphic_allocator<> allocator, gprsp::problem_descriptor const& problem) {
  setup_value_workspace(ws, allocator, problem.h.columns(), problem.h.rows());
  problem.covariance_function->make_workspace(covariance, problem.x);
  ws.covariance_workspace = covariance.get();
}

bool compute_gl_matrix(packed_lower_triangular_view<double> l, gprcv::unit_diagonal_cview k, double eta) {
  long n = l.order();
  auto scope = make_scoped_allocator();
  auto a = allocate_scoped_array<double, 2>(scope, {n, n});
  fill_lower_triangle(a, k.data(), 1.0 + eta);
  // The blocked factorization in full storage is several times faster than
  // the packed one, and its large products may use several cores.
  if (!lind::compute_inplace_blocked_cholesky(a.as<linb::symmetric_structure>())) return false;
  pack_lower(l, a);
  return true;
}

centred_sigma_traces compute_sigma_matrix(packed_symmetric_view<double> sigma, n_array_view<double const, 2> b,
                                          n_array_view<double const, 2> c, n_array_view<double const, 2> q) {
  long n = b.rows();
  long p = q.columns();
  double trace_b = linp::symmetric_trace(b);
  double trace_c = linp::symmetric_trace(c);
  double m = static_cast<double>(n - p);
  double beta = trace_b / m;
  double gamma = trace_c / m;
  // B, C and the centred B - beta I' and C - gamma I', entry by entry.
  auto entries = [&](long i, long j) {
    double projector = i == j ? 1.0 : 0.0;
    for (long k = 0; k < p; ++k) projector -= q(i, k) * q(j, k);
    double bij = b(i, j);
    double cij = c(i, j);
    return std::array<double, 4>{bij, cij, bij - beta * projector, cij - gamma * projector};
  };
  constexpr linp::trace_pair_list<6> both_squares = {{{0, 0}, {0, 1}, {1, 1}, {2, 2}, {2, 3}, {3, 3}}};
  auto traces = linp::symmetric_entry_trace_pairs<4, both_squares>(n, entries);
  sigma(0, 0) = traces[0];
  sigma(1, 0) = traces[1];
  sigma(2, 0) = trace_b;
  sigma(1, 1) = traces[2];
  sigma(2, 1) = trace_c;
  sigma(2, 2) = m;
  return {.ww = traces[3], .wp = traces[4], .pp = traces[5]};
}

bool compute_value_workspace(value_workspace& ws, gprsp::problem_descriptor const& problem, double l, double eta) {
  long n = problem.h.columns();
  long p = problem.h.rows();
  double length_scale[1] = {l};
  gprcv::parameters_view params(length_scale, 1);
  auto const& kernel = *problem.covariance_function;

  // A. Kernel and factor, the factor kept in full storage in C until B is
  // formed. K is packed at the start of B's storage, which dK takes over and
  // B unpacks in place: no n^2 scratch, whose pages would be new at every
  // evaluation.
  if (!kernel.compute_workspace(ws.covariance_workspace, problem.x, params)) return false;
  auto scope = make_scoped_allocator();
  gprcv::unit_diagonal_view k(ws.b.data(), n);
  kernel.compute_value_matrix(k, ws.covariance_workspace, problem.x, params);
  fill_lower_triangle(ws.c, k.data(), 1.0 + eta);
  if (!lind::compute_inplace_blocked_cholesky(ws.c.as<linb::symmetric_structure>())) return false;
  pack_lower(ws.l, ws.c);
  ws.log_det_l = lino::trace_log(ws.l);
  packed_lower_triangular_view<double const> factor = ws.l;

  // B. Regressors: L^-1 H^T = Q R.
  if (p > 0) {
    auto z = allocate_scoped_array<double, 2>(scope, {n, p});
    lino::inplace_copy_transpose(z, problem.h);
    lins::inplace_left_solve(z, factor);
    ws.whitened.assign(z);
    auto [qr, r] = lind::compute_qr_decomposition(scope, z);
    ws.q.assign(ws.whitened);
    lins::inplace_right_solve(ws.q, r);
    for (long j = 0; j < p; ++j) {
      for (long i = j; i < p; ++i) ws.rt(i, j) = r(j, i);
    }
  }

  // C. S^2 = |L^-1 y|^2 - |Q^T L^-1 y|^2.
  auto u = allocate_scoped_array<double, 1>(scope, {n});
  u.assign(problem.y);
  lins::inplace_left_solve(u, factor);
  double u_squared = lino::dot(u, u);
  double s_squared = u_squared;
  if (p > 0) {
    auto qu = allocate_scoped_array<double, 1>(scope, {p});
    linp::inplace_product(qu, 1.0, linb::transpose(ws.q), u, 0.0);
    s_squared -= lino::dot(qu, qu);
    // y in the span of the regressors leaves S^2 = 0 plus the rounding of
    // the difference, of either sign: zero within that rounding is zero.
    if (s_squared <= s_squared_rounding_bound(ws.rt, n) * u_squared) s_squared = 0.0;
  }
  ws.s_squared = s_squared;

  // D. B = L^-1 dK L^-T and C = L^-1 L^-T, their traces with G, then both
  // projected off the regressors, and Sigma.
  // dK over K's storage: each entry depends on the same entry of K only.
  gprcv::zero_diagonal_view dk(k.data(), n);
  kernel.compute_derivative1_matrix(dk, ws.covariance_workspace, problem.x, params, k, 0);
  unpack_strict_lower_in_place(ws.b);
  linp::inplace_inverse_factor_congruence(ws.b, ws.c);
  linp::inplace_inverse_factor_gram(ws.c);
  ws.g_traces[0] = linp::symmetric_trace(ws.b);
  ws.g_traces[1] = linp::symmetric_trace(ws.c);
  constexpr linp::trace_pair_list<3> squares = {{{0, 0}, {0, 1}, {1, 1}}};
  auto g_traces = linp::symmetric_trace_pairs<2, squares>({ws.b, ws.c});
  std::copy(g_traces.begin(), g_traces.end(), ws.g_traces + 2);
  linp::inplace_project_both_sides(ws.b, ws.q);
  linp::inplace_project_both_sides(ws.c, ws.q);
  auto centred = compute_sigma_matrix(ws.sigma, ws.b, ws.c, ws.q);

  // E. Sigma must be positive definite.
  return factor_sigma(ws.sigma, centred);
}

double compute_log_likelihood_term1(value_workspace const& ws) { return ws.log_det_l; }

double compute_log_likelihood_term2(value_workspace const& ws) {
  if (ws.rt.order() == 0) return 0.0;
  return lino::trace_log(ws.rt);
}

double compute_log_likelihood_term3(value_workspace const& ws) {
  return static_cast<double>(sample_count(ws) - regressor_count(ws)) * 0.5 * std::log(ws.s_squared);
}

double compute_log_likelihood(value_workspace const& ws) {
  return static_cast<double>(sample_count(ws) - regressor_count(ws)) * 0.5 * std::log(ws.s_squared) +
         (compute_log_likelihood_term2(ws) + compute_log_likelihood_term1(ws));
}

double compute_log_prior(value_workspace const& ws) {
  return -lino::trace_log(packed_lower_triangular_view<double const>(ws.sigma.data(), 3));
}

double compute_value(value_workspace const& ws) {
  return compute_log_likelihood(ws) - lino::trace_log(packed_lower_triangular_view<double const>(ws.sigma.data(), 3));
}

} // namespace telka::gprpt
