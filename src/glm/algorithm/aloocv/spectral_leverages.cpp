#include "glm/algorithm/aloocv/spectral_leverages.hpp"

#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/solve.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glmalo {

namespace {

n_array_view<double const, 2> constant(n_array_view<double, 2> a) { return a; }

// The rows of z whose flag equals `wanted`, in order, into out.
void gather_rows(n_array_view<double const, 2> z, n_array_view<bool const, 1> free, bool wanted,
                 n_array_view<double, 2> out) {
  for (long s = 0; s < z.columns(); ++s) {
    long r = 0;
    for (long i = 0; i < z.rows(); ++i)
      if (free(i) == wanted) out(r++, s) = z(i, s);
  }
}

// 1 / (d_k + lambda) for every eigenvalue: one division per eigenvalue
// instead of one per sample and eigenvalue.
n_array_view<double, 1> reciprocal_shifted_eigenvalues(scoped_allocator& scope, spectral_leverages const& spectrum,
                                                       spectral_point point) {
  long p = spectrum.eigenvalues.extent();
  auto out = allocate_scoped_array<double, 1>(scope, {p});
  for (long k = 0; k < p; ++k) out(k) = 1.0 / (spectrum.eigenvalues(k) + point.shift);
  return out;
}

} // namespace

bool form_spectral_leverages(spectral_leverages& out, n_array_view<double const, 2> z,
                             n_array_view<bool const, 1> free) {
  long n = z.columns(), f = 0;
  for (long i = 0; i < free.extent(); ++i) f += free(i) ? 1 : 0;
  long p = z.rows() - f;
  auto scope = make_scoped_allocator();
  auto zf = allocate_scoped_array<double, 2>(scope, {f, n});
  auto zp = allocate_scoped_array<double, 2>(scope, {p, n});
  gather_rows(z, free, true, zf);
  gather_rows(z, free, false, zp);

  out.penalized_pattern.resize(z.rows());
  for (long i = 0; i < z.rows(); ++i) out.penalized_pattern(i) = free(i) ? 0.0 : 1.0;
  out.free_leverages.resize(n);
  out.free_leverages.view() = 0.0;
  if (f > 0) {
    // Zt = Z_P - (Z_P Z_F^T) (Z_F Z_F^T)^{-1} Z_F, the projection of the
    // penalized features off the free ones, and b from the same solve.
    n_array<double, 2, linb::symmetric_structure> gram(shape<2>{f, f});
    linp::inplace_product(lind::symmetric_subview<double>(gram.view()), 1.0, constant(zf),
                          linb::transpose(constant(zf)), 0.0);
    auto factor = lind::compute_inplace_cholesky_decomposition(lind::symmetric_subview<double>(gram.view()));
    if (!factor) return false;
    // Y = (Z_F Z_F^T)^{-1} Z_F, f x n.
    auto y = allocate_scoped_array<double, 2>(scope, {f, n});
    for (long s = 0; s < n; ++s)
      for (long r = 0; r < f; ++r) y(r, s) = zf(r, s);
    lins::inplace_cholesky_solve(lind::lower_triangular_subview<double const>(*factor), y);
    for (long s = 0; s < n; ++s) {
      double b = 0.0;
      for (long r = 0; r < f; ++r) b += zf(r, s) * y(r, s);
      out.free_leverages(s) = b;
    }
    if (p > 0) {
      auto cross = allocate_scoped_array<double, 2>(scope, {p, f});
      linp::inplace_product(cross, 1.0, constant(zp), linb::transpose(constant(zf)), 0.0);
      linp::inplace_product(zp, -1.0, constant(cross), constant(y), 1.0);
    }
  }

  out.eigenvalues.resize(p);
  out.rotated_features.resize(p, n);
  if (p == 0) return true;
  n_array<double, 2, linb::symmetric_structure> m(shape<2>{p, p});
  linp::inplace_product(lind::symmetric_subview<double>(m.view()), 1.0, constant(zp), linb::transpose(constant(zp)),
                        0.0);
  auto vectors = allocate_scoped_array<double, 2>(scope, {p, p});
  if (!lind::compute_inplace_eigen_decomposition(lind::symmetric_subview<double const>(m.cview()),
                                                 out.eigenvalues.view(), vectors))
    return false;
  // Zt Zt^T is positive semidefinite: a negative eigenvalue is rounding.
  for (long k = 0; k < p; ++k)
    if (out.eigenvalues(k) < 0.0) out.eigenvalues(k) = 0.0;
  linp::inplace_product(out.rotated_features.view(), 1.0, linb::transpose(constant(vectors)), constant(zp), 0.0);
  return true;
}

void compute_spectral_leverages(spectral_leverages const& spectrum, spectral_point point, n_array_view<double, 1> s) {
  auto const& u = spectrum.rotated_features;
  long p = u.rows(), n = u.columns();
  auto scope = make_scoped_allocator();
  auto reciprocal = reciprocal_shifted_eigenvalues(scope, spectrum, point);
  for (long i = 0; i < n; ++i) {
    double sum = spectrum.free_leverages(i);
    for (long k = 0; k < p; ++k) sum += u(k, i) * u(k, i) * reciprocal(k);
    s(i) = sum / point.curvature;
  }
}

void compute_spectral_leverage_derivatives(spectral_leverages const& spectrum, spectral_point point,
                                           n_array_view<double const, 1> delta, n_array_view<double const, 1> epsilon,
                                           n_array_view<double, 3> ds, n_array_view<double, 3> d2s) {
  auto const& u = spectrum.rotated_features;
  long p = u.rows(), n = u.columns(), q = delta.extent();
  double c = point.curvature;
  auto scope = make_scoped_allocator();
  auto reciprocal = reciprocal_shifted_eigenvalues(scope, spectrum, point);
  for (long i = 0; i < n; ++i) {
    double g1 = 0.0, g2 = 0.0;
    for (long k = 0; k < p; ++k) {
      double r = reciprocal(k);
      double w = u(k, i) * u(k, i) * r * r;
      g1 += w;
      g2 += w * r;
    }
    g1 /= c * c;
    g2 /= c * c * c;
    for (long j = 0; j < q; ++j) {
      ds(0, j, i) = -delta(j) * g1;
      for (long l = j; l < q; ++l) {
        long jl = lint::pair_index(q, j, l);
        d2s(0, jl, i) = 2.0 * delta(j) * delta(l) * g2 - epsilon(jl) * g1;
      }
    }
  }
}

} // namespace telka::glmalo
