#include "glm/algorithm/aloocv/spectral_leverages.hpp"

#include <algorithm>
#include <limits>

#include "base/system/interruption.hpp"

#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/backend_kernels.hpp"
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

// Blocks of u and its kept columns come in whole groups of sixteen samples,
// so that every block after the kept columns starts on a group as it would
// from the first sample.
constexpr long sample_group = 16;

// The samples of one block of u: about 2^19 doubles (4 MiB).
long u_block_columns(long rows) {
  return std::max(sample_group, (1L << 19) / std::max(1L, rows) / sample_group * sample_group);
}


} // namespace

long kept_rotated_samples(long rows, long samples, long capacity) {
  if (rows == 0) return 0;
  if (capacity / rows >= samples) return samples;
  return capacity / rows / sample_group * sample_group;
}

long rotated_feature_capacity(long features, long samples, long copied_rows) {
  if (keeps_rotated_features(features, samples)) return std::numeric_limits<long>::max();
  return std::max(0L, features - copied_rows) * samples;
}

bool form_spectral_leverages(spectral_leverages& out, n_array_view<double const, 2> z,
                             n_array_view<double const, 2> gram, n_array_view<bool const, 1> free,
                             long capacity) {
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
  long kept = kept_rotated_samples(p, n, capacity);
  out.rotated_features.resize(p, kept);
  if (kept > 0) linp::inplace_product(out.rotated_features.view(), 1.0, w.cview(), z.block(0, 0, a, kept), 0.0);
  return true;
}

void compute_spectral_leverages(spectral_leverages const& spectrum, spectral_point point,
                                n_array_view<double const, 2> z, n_array_view<double, 1> s,
                                n_array_view<double, 2> sums) {
  auto const& w = spectrum.rotation;
  long p = w.rows(), a = z.rows(), n = z.columns();
  double c = point.curvature;
  auto scope = make_scoped_allocator();
  auto reciprocal = reciprocal_shifted_eigenvalues(scope, spectrum, point);
  // The kept columns of u, then blocks of the others formed from z.
  auto const& kept = spectrum.rotated_features;
  long first = p > 0 && kept.rows() == p ? kept.columns() : 0;
  if (first > 0) {
    bassy::check_interruption();
    linp::compute_spectral_sums(kept.data(), kept.cview().stride(1), p, first, reciprocal.data(),
                                spectrum.free_leverages.data(), c, s.data(), &sums(0, 0), sums.stride(1));
  }
  if (first == n) return;
  long block = std::min(n - first, u_block_columns(p));
  auto u = allocate_scoped_array<double, 2>(scope, {p, block});
  for (; first < n; first += block) {
    bassy::check_interruption();
    long count = std::min(block, n - first);
    if (p > 0)
      linp::inplace_product(n_array_view<double, 2>(u.data(), p, count), 1.0, w.cview(),
                            z.block(0, first, a, count), 0.0);
    linp::compute_spectral_sums(u.data(), u.stride(1), p, count, reciprocal.data(),
                                spectrum.free_leverages.data() + first, c, s.data() + first, &sums(0, first),
                                sums.stride(1));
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
