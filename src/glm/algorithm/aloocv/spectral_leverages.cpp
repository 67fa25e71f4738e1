#include "glm/algorithm/aloocv/spectral_leverages.hpp"

#include <algorithm>

#include "base/system/interruption.hpp"

#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/solve.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glmalo {

namespace {

// 1 / (d_k + lambda) for every eigenvalue: one division per eigenvalue
// instead of one per sample and eigenvalue.
n_array_view<double, 1> reciprocal_shifted_eigenvalues(scoped_allocator& scope, spectral_leverages const& spectrum,
                                                       spectral_point point) {
  long p = spectrum.eigenvalues.extent();
  auto out = allocate_scoped_array<double, 1>(scope, {p});
  for (long k = 0; k < p; ++k) out(k) = 1.0 / (spectrum.eigenvalues(k) + point.shift);
  return out;
}

// The penalized features' Gram matrix made orthogonal to the free ones,
//   M = G_PP - G_PF G_FF^{-1} G_FP,
// loses to cancellation what G_PP holds beyond it: a penalized feature that
// the free ones nearly span (a feature far from centred, beside a bias)
// keeps few digits of its own there. Such a region takes the factor path.
constexpr double least_kept_fraction = 0x1p-10;

// The samples of one block of u: about 2^19 doubles (4 MiB), in whole
// groups of sixteen.
long u_block_columns(long rows) {
  constexpr long group = 16;
  return std::max(group, (1L << 19) / std::max(1L, rows) / group * group);
}

} // namespace

bool form_spectral_leverages(spectral_leverages& out, n_array_view<double const, 2> z,
                             n_array_view<double const, 2> gram, n_array_view<bool const, 1> free,
                             bool keep_rotated_features) {
  long a = z.rows(), n = z.columns();
  auto scope = make_scoped_allocator();
  // The free weights' numbers, then the penalized ones', in order.
  auto order = allocate_scoped_array<long, 1>(scope, {a});
  long f = 0;
  for (long i = 0; i < a; ++i)
    if (free(i)) order(f++) = i;
  for (long i = 0, r = f; i < a; ++i)
    if (!free(i)) order(r++) = i;
  long p = a - f;
  auto g = [&](long i, long j) { return i >= j ? gram(i, j) : gram(j, i); };

  out.penalized_pattern.resize(a);
  for (long i = 0; i < a; ++i) out.penalized_pattern(i) = free(i) ? 0.0 : 1.0;
  out.free_leverages.resize(n);
  out.free_leverages.view() = 0.0;
  // M, from the Gram matrix: O(a^3) where forming it from Z took O(n a^2).
  n_array<double, 2, linb::symmetric_structure> m(shape<2>{p, p});
  for (long j = 0; j < p; ++j)
    for (long i = j; i < p; ++i) m(i, j) = g(order(f + i), order(f + j));
  // Y = G_FF^{-1} G_FP, f x p.
  auto y = allocate_scoped_array<double, 2>(scope, {f, p});
  if (f > 0) {
    auto gff = allocate_scoped_array<double, 2>(scope, {f, f}).as<linb::symmetric_structure>();
    for (long j = 0; j < f; ++j)
      for (long i = j; i < f; ++i) gff(i, j) = g(order(i), order(j));
    auto factor = lind::compute_inplace_cholesky_decomposition(lind::symmetric_subview<double>(gff));
    if (!factor) return false;
    for (long j = 0; j < p; ++j)
      for (long r = 0; r < f; ++r) y(r, j) = g(order(r), order(f + j));
    lins::inplace_cholesky_solve(lind::lower_triangular_subview<double const>(*factor), y);
    for (long j = 0; j < p; ++j) {
      for (long i = j; i < p; ++i) {
        double cross = 0.0;
        for (long r = 0; r < f; ++r) cross += g(order(r), order(f + i)) * y(r, j);
        m(i, j) -= cross;
      }
      if (!(m(j, j) >= least_kept_fraction * g(order(f + j), order(f + j)))) return false;
    }
    // b_s = |L_F^{-1} z_Fs|^2, by forward substitution sample by sample.
    auto t = allocate_scoped_array<double, 1>(scope, {f});
    for (long s = 0; s < n; ++s) {
      double b = 0.0;
      for (long r = 0; r < f; ++r) {
        double v = z(order(r), s);
        for (long c = 0; c < r; ++c) v -= (*factor)(r, c) * t(c);
        t(r) = v / (*factor)(r, r);
        b += t(r) * t(r);
      }
      out.free_leverages(s) = b;
    }
  }

  out.eigenvalues.resize(p);
  out.rotation.resize(p, a);
  if (p == 0) return true;
  auto vectors = allocate_scoped_array<double, 2>(scope, {p, p});
  if (!lind::compute_inplace_eigen_decomposition(lind::symmetric_subview<double const>(m.cview()),
                                                 out.eigenvalues.view(), vectors))
    return false;
  // M is positive semidefinite: a negative eigenvalue is rounding.
  for (long k = 0; k < p; ++k)
    if (out.eigenvalues(k) < 0.0) out.eigenvalues(k) = 0.0;
  // u = V^T (Z_P - Y^T Z_F) = W Z, W holding V^T in the penalized weights'
  // columns and -(Y V)^T in the free ones'.
  auto& w = out.rotation;
  for (long j = 0; j < p; ++j)
    for (long k = 0; k < p; ++k) w(k, order(f + j)) = vectors(j, k);
  for (long r = 0; r < f; ++r) {
    for (long k = 0; k < p; ++k) {
      double sum = 0.0;
      for (long j = 0; j < p; ++j) sum += y(r, j) * vectors(j, k);
      w(k, order(r)) = -sum;
    }
  }
  if (keep_rotated_features) {
    out.rotated_features.resize(p, n);
    linp::inplace_product(out.rotated_features.view(), 1.0, w.cview(), z, 0.0);
  }
  return true;
}

namespace {

// The per-sample reductions of compute_spectral_leverages for the samples of
// u's block in groups of eight, each sample in one lane of a vector: every
// lane sums over k in order with the single sample's operations, so the
// numbers are those of one sample at a time, while the eight sums advance
// together instead of one chain of additions per sample. Returns the number
// of samples done (a multiple of eight); the caller does the rest.
long reduce_sample_lanes(n_array_view<double const, 2> u, n_array_view<double const, 1> reciprocal,
                         n_array_view<double const, 1> free_leverages, double c, n_array_view<double, 1> s,
                         n_array_view<double, 2> sums) {
  using pair = double __attribute__((vector_size(2 * sizeof(double))));
  constexpr long lanes = 8;
  long p = u.rows(), count = u.columns();
  // Without rotated weights u has no storage to point into; the caller's
  // loop then gives each sample its free leverage alone.
  if (p == 0) return 0;
  long b = 0;
  // The accumulators are named, not an array, so that they stay in
  // registers: twelve vectors, three per pair of samples.
  for (; b + lanes <= count; b += lanes) {
    double const* c0 = &u(0, b);
    long ld = u.stride(1);
    pair s0 = {free_leverages(b), free_leverages(b + 1)}, s1 = {free_leverages(b + 2), free_leverages(b + 3)};
    pair s2 = {free_leverages(b + 4), free_leverages(b + 5)}, s3 = {free_leverages(b + 6), free_leverages(b + 7)};
    pair f0 = {0.0, 0.0}, f1 = f0, f2 = f0, f3 = f0;
    pair h0 = f0, h1 = f0, h2 = f0, h3 = f0;
    auto step = [](pair x, pair r, pair& sum, pair& g1, pair& g2) {
      pair term = x * x * r;
      sum += term;
      pair v = term * r;
      g1 += v;
      g2 += v * r;
    };
    for (long k = 0; k < p; ++k) {
      pair r = {reciprocal(k), reciprocal(k)};
      double const* row = c0 + k;
      step(pair{row[0], row[ld]}, r, s0, f0, h0);
      step(pair{row[2 * ld], row[3 * ld]}, r, s1, f1, h1);
      step(pair{row[4 * ld], row[5 * ld]}, r, s2, f2, h2);
      step(pair{row[6 * ld], row[7 * ld]}, r, s3, f3, h3);
    }
    pair const* sum[] = {&s0, &s1, &s2, &s3};
    pair const* g1[] = {&f0, &f1, &f2, &f3};
    pair const* g2[] = {&h0, &h1, &h2, &h3};
    for (long l = 0; l < 4; ++l) {
      for (long h = 0; h < 2; ++h) {
        long i = b + 2 * l + h;
        s(i) = (*sum[l])[h] / c;
        sums(0, i) = (*g1[l])[h] / (c * c);
        sums(1, i) = (*g2[l])[h] / (c * c * c);
      }
    }
  }
  return b;
}

} // namespace

void compute_spectral_leverages(spectral_leverages const& spectrum, spectral_point point,
                                n_array_view<double const, 2> z, n_array_view<double, 1> s,
                                n_array_view<double, 2> sums) {
  auto const& w = spectrum.rotation;
  long p = w.rows(), a = z.rows(), n = z.columns();
  double c = point.curvature;
  auto scope = make_scoped_allocator();
  auto reciprocal = reciprocal_shifted_eigenvalues(scope, spectrum, point);
  auto const& kept = spectrum.rotated_features;
  bool whole = p > 0 && kept.rows() == p && kept.columns() == n;
  long block = whole ? n : std::min(n, u_block_columns(p));
  auto u = whole ? n_array_view<double, 2>() : allocate_scoped_array<double, 2>(scope, {p, block});
  for (long first = 0; first < n; first += block) {
    bassy::check_interruption();
    long count = std::min(block, n - first);
    auto u_block = whole ? kept.cview() : n_array_view<double const, 2>(u.data(), p, count);
    if (!whole && p > 0)
      linp::inplace_product(n_array_view<double, 2>(u.data(), p, count), 1.0, w.cview(),
                            z.block(0, first, a, count), 0.0);
    long b = reduce_sample_lanes(u_block, reciprocal, spectrum.free_leverages.cview().segment(first, count), c,
                                 s.segment(first, count), sums.columns(first, count));
    for (; b < count; ++b) {
      long i = first + b;
      double sum = spectrum.free_leverages(i);
      double g1 = 0.0, g2 = 0.0;
      for (long k = 0; k < p; ++k) {
        double r = reciprocal(k);
        double term = u_block(k, b) * u_block(k, b) * r;
        sum += term;
        double v = term * r;
        g1 += v;
        g2 += v * r;
      }
      s(i) = sum / c;
      sums(0, i) = g1 / (c * c);
      sums(1, i) = g2 / (c * c * c);
    }
  }
}

void compute_spectral_leverage_derivatives(n_array_view<double const, 2> sums, n_array_view<double const, 1> delta,
                                           n_array_view<double const, 1> epsilon, n_array_view<double, 3> ds,
                                           n_array_view<double, 3> d2s) {
  long n = sums.columns(), q = delta.extent();
  for (long i = 0; i < n; ++i) {
    double g1 = sums(0, i), g2 = sums(1, i);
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
