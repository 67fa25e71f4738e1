#include "linear_algebra/product/congruent_terms.hpp"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "n_array/type/n_array.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::linp {
namespace {

using testkit::dense;
using testkit::to_array;

// W_j = H^{-1} dH_j H^{-1} and V_jl = H^{-1} (dH_j H^{-1} dH_l + dH_l H^{-1}
// dH_j - d2H_jl) H^{-1}, both by the LAPACK two-sided products and by
// triangular products, against dense products with H^{-1} = L^T L; only
// the lower triangles of dH and d2H are read.
TEST(inplace_dense_congruent_terms, both_kinds_of_product) {
  std::mt19937_64 rng(5);
  long m = 7, q = 2, f = 3;
  dense a = testkit::random_dense(rng, m, m), h = testkit::multiply(a, testkit::transpose(a));
  for (long i = 0; i < m; ++i) h(i, i) += 2.0;
  // Cholesky factor C and L = C^{-1} by plain loops.
  dense c(m, m), l(m, m);
  for (long j = 0; j < m; ++j) {
    double d = h(j, j);
    for (long k = 0; k < j; ++k) d -= c(j, k) * c(j, k);
    c(j, j) = std::sqrt(d);
    for (long i = j + 1; i < m; ++i) {
      double s = h(i, j);
      for (long k = 0; k < j; ++k) s -= c(i, k) * c(j, k);
      c(i, j) = s / c(j, j);
    }
  }
  for (long j = 0; j < m; ++j) {
    l(j, j) = 1.0 / c(j, j);
    for (long i = j + 1; i < m; ++i) {
      double s = 0.0;
      for (long k = j; k < i; ++k) s += c(i, k) * l(k, j);
      l(i, j) = -s / c(i, i);
    }
  }
  dense inverse = testkit::multiply(testkit::transpose(l), l);
  auto symmetric = [&] {
    dense r = testkit::random_dense(rng, m, m);
    for (long j = 0; j < m; ++j)
      for (long i = 0; i < j; ++i) r(i, j) = r(j, i);
    return r;
  };
  std::vector<dense> dh{symmetric(), symmetric()}, d2h{symmetric(), symmetric(), symmetric()};
  auto sandwich = [&](dense const& x) { return testkit::multiply(testkit::multiply(inverse, x), inverse); };
  std::vector<dense> w{sandwich(dh[0]), sandwich(dh[1])}, v;
  for (long j = 0; j < q; ++j) {
    for (long k = j; k < q; ++k) {
      dense inner = testkit::multiply(testkit::multiply(dh[j], inverse), dh[k]);
      dense other = testkit::multiply(testkit::multiply(dh[k], inverse), dh[j]);
      dense t = d2h[lint::pair_index(q, j, k)];
      for (long e = 0; e < m * m; ++e) t.v[e] = inner.v[e] + other.v[e] - t.v[e];
      v.push_back(sandwich(t));
    }
  }
  auto ca = to_array(c), la = to_array(l);
  // Lower triangles of the inputs; the upper ones must not be read.
  n_array<double, 1> dhs(m * m * q), d2hs(m * m * f);
  for (long k = 0; k < q + f; ++k) {
    dense const& source = k < q ? dh[k] : d2h[k - q];
    double* target = k < q ? dhs.data() + k * m * m : d2hs.data() + (k - q) * m * m;
    for (long j = 0; j < m; ++j)
      for (long i = 0; i < m; ++i) target[i + j * m] = i >= j ? source(i, j) : 1e300;
  }
  inplace_dense_congruent_terms(ca.cview().as<linb::lower_triangular_structure>(),
                                la.cview().as<linb::lower_triangular_structure>(), m, dhs.data(), d2hs.data(), q);
  for (long k = 0; k < q + f; ++k) {
    dense const& expected = k < q ? w[k] : v[k - q];
    double const* result = k < q ? dhs.data() + k * m * m : d2hs.data() + (k - q) * m * m;
    for (long j = 0; j < m; ++j)
      for (long i = j; i < m; ++i)
        EXPECT_NEAR(result[i + j * m], expected(i, j), 1e-12 * (1.0 + std::abs(expected(i, j))))
            << k << ": " << i << "," << j;
  }
}

} // namespace
} // namespace telka::linp
