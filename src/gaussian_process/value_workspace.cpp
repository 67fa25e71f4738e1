#include "gaussian_process/value_workspace.hpp"

#include <algorithm>
#include <cmath>

#include "linear_algebra/inverse.hpp"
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

} // namespace

void setup_value_workspace(value_workspace& ws, std::pmr::polymorphic_allocator<> allocator, long n, long p) {
  give(ws.k, allocator, n, lint::strict_packed_size(n));
  give(ws.dk, allocator, n, lint::strict_packed_size(n));
  give(ws.l, allocator, n, lint::packed_size(n));
  give(ws.g, allocator, n, lint::packed_size(n));
  if (ws.whitened.data() == nullptr) ws.whitened = n_array_view<double, 2>(take(allocator, n * p), n, p);
  give(ws.rt, allocator, p, lint::packed_size(p));
  if (p > 0) give(ws.rm, allocator, n, lint::packed_size(n));
  if (ws.w.data() == nullptr) ws.w = n_array_view<double, 2>(take(allocator, n * n), n, n);
  give(ws.sigma, allocator, 3, 6);
  if (ws.dense.data() == nullptr) ws.dense = n_array_view<double, 3>(take(allocator, 2 * n * n), n, n, 2);
}

void setup_value_workspace(value_workspace& ws, memmg::managed_ptr<gprcv::covariance_function_workspace>& covariance,
                           std::pmr::polymorphic_allocator<> allocator, gprsp::problem_descriptor const& problem) {
  setup_value_workspace(ws, allocator, problem.h.columns(), problem.h.rows());
  problem.covariance_function->make_workspace(covariance, problem.x);
  ws.covariance_workspace = covariance.get();
}

void mirror_lower_triangle(n_array_view<double, 2> a) {
  constexpr long block = 64;
  long n = a.rows();
  double* d = a.data();
  for (long jb = 0; jb < n; jb += block) {
    long j_end = std::min(n, jb + block);
    for (long ib = jb; ib < n; ib += block) {
      long i_end = std::min(n, ib + block);
      for (long j = jb; j < j_end; ++j) {
        for (long i = std::max(ib, j + 1); i < i_end; ++i) d[j + i * n] = d[i + j * n];
      }
    }
  }
}

namespace {

// K + eta I factored in the full-storage scratch a (the blocked
// factorization is several times faster than the packed one), then packed
// into l; a keeps the factor in its lower triangle.
bool factor_in_full_storage(packed_lower_triangular_view<double> l, gprcv::unit_diagonal_cview k, double eta,
                            n_array_view<double, 2> a) {
  long n = l.order();
  double const* strict = k.data();
  for (long j = 0; j < n; ++j) {
    a(j, j) = 1.0 + eta;
    for (long i = j + 1; i < n; ++i) a(i, j) = *strict++;
  }
  if (!lind::compute_inplace_cholesky_decomposition(a.as<linb::symmetric_structure>())) return false;
  double* out = l.data();
  for (long j = 0; j < n; ++j) {
    for (long i = j; i < n; ++i) *out++ = a(i, j);
  }
  return true;
}

} // namespace

bool compute_gl_matrix(packed_lower_triangular_view<double> l, gprcv::unit_diagonal_cview k, double eta) {
  long n = l.order();
  auto scope = make_scoped_allocator();
  return factor_in_full_storage(l, k, eta, allocate_scoped_array<double, 2>(scope, {n, n}));
}

void compute_sigma_matrix(packed_symmetric_view<double> sigma, packed_symmetric_view<double const> g,
                          packed_symmetric_view<double const> rm, n_array_view<double const, 2> w, long p) {
  long n = g.order();
  bool projected = rm.data() != nullptr;
  neumaier_sum wp, pp_diagonal, pp_strict, trace_p;
  double trace_w = 0.0;
  for (long j = 0; j < n; ++j) {
    trace_w += w(j, j);
    for (long i = j; i < n; ++i) {
      double v = projected ? g(i, j) - rm(i, j) : g(i, j);
      if (i == j) {
        wp.add(v * w(j, j));
        pp_diagonal.add(v * v);
        trace_p.add(v);
      } else {
        wp.add(v * w(j, i));
        wp.add(v * w(i, j));
        pp_strict.add(v * v);
      }
    }
  }
  sigma(0, 0) = lino::trace_square(w);
  sigma(1, 0) = wp.result();
  sigma(2, 0) = trace_w;
  sigma(1, 1) = pp_diagonal.result() + 2.0 * pp_strict.result();
  sigma(2, 1) = trace_p.result();
  sigma(2, 2) = static_cast<double>(n - p);
}

bool compute_value_workspace(value_workspace& ws, gprsp::problem_descriptor const& problem, double l, double eta) {
  long n = problem.h.columns();
  long p = problem.h.rows();
  double length_scale[1] = {l};
  gprcv::parameters_view params(length_scale, 1);
  auto const& kernel = *problem.covariance_function;

  // A. Kernel and factor.
  if (!kernel.compute_workspace(ws.covariance_workspace, problem.x, params)) return false;
  kernel.compute_value_matrix(ws.k, ws.covariance_workspace, problem.x, params);
  if (!factor_in_full_storage(ws.l, ws.k, eta, ws.dense.slice(0))) return false;
  ws.log_det_l = lino::trace_log(ws.l);
  packed_lower_triangular_view<double const> factor = ws.l;

  auto scope = make_scoped_allocator();
  // B. Regressors: L^-1 H^T = Q R, then Z = G H^T R^-1 = L^-T Q.
  n_array_view<double, 2> z;
  if (p > 0) {
    z = allocate_scoped_array<double, 2>(scope, {n, p});
    lino::inplace_copy_transpose(z, problem.h);
    lins::inplace_left_solve(z, factor);
    ws.whitened.assign(z);
    auto [q, r] = lind::compute_qr_decomposition(scope, z);
    lins::inplace_left_solve(z, lint::transpose(factor));
    lins::inplace_right_solve(z, r);
    for (long j = 0; j < p; ++j) {
      for (long i = j; i < p; ++i) ws.rt(i, j) = r(j, i);
    }
  }

  // C. S^2 = |L^-1 y|^2 - |Z^T y|^2 and Rm = Z Z^T.
  auto a = allocate_scoped_array<double, 1>(scope, {n});
  a.assign(problem.y);
  lins::inplace_left_solve(a, factor);
  double s_squared = lino::dot(a, a);
  if (p > 0) {
    auto zy = allocate_scoped_array<double, 1>(scope, {p});
    linp::inplace_product(zy, 1.0, linb::transpose(z), problem.y, 0.0);
    s_squared -= lino::dot(zy, zy);
    auto zt = allocate_scoped_array<double, 2>(scope, {p, n});
    lino::inplace_copy_transpose(zt, z);
    linp::inplace_symmetric_rank_update(ws.rm, 1.0, linb::transpose(zt), 0.0);
  }
  ws.s_squared = s_squared;

  // D. G from the factor still in the scratch, then dK, P, W = P dK and
  // Sigma.
  auto inverse = lini::compute_inplace_cholesky_inverse(
      ws.dense.slice(0).as<linb::lower_triangular_structure>());
  double* g_out = ws.g.data();
  for (long j = 0; j < n; ++j) {
    for (long i = j; i < n; ++i) *g_out++ = inverse(i, j);
  }
  kernel.compute_derivative1_matrix(ws.dk, ws.covariance_workspace, problem.x, params, ws.k, 0);
  // P and dK in full storage, then W = P dK on BLAS.
  auto pf = ws.dense.slice(0);
  auto df = ws.dense.slice(1);
  double const* g = ws.g.data();
  double const* rm = p > 0 ? ws.rm.data() : nullptr;
  double const* dk = ws.dk.data();
  for (long j = 0; j < n; ++j) {
    df(j, j) = 0.0;
    for (long i = j; i < n; ++i) {
      pf(i, j) = rm != nullptr ? *g++ - *rm++ : *g++;
      if (i > j) df(i, j) = *dk++;
    }
  }
  mirror_lower_triangle(pf);
  mirror_lower_triangle(df);
  linp::inplace_product(ws.w, 1.0, pf.as<linb::symmetric_structure>(), df, 0.0);
  compute_sigma_matrix(ws.sigma, ws.g, p > 0 ? packed_symmetric_view<double const>(ws.rm) : packed_symmetric_view<double const>(),
                       ws.w, p);

  // E. Sigma must be positive definite.
  return lind::compute_inplace_cholesky_decomposition(ws.sigma).has_value();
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
