/*
 * Checks the in-place LU factorization and solve of small blocks kept together in one array. Each
 * test matrix is copied into the array, factored there and compared with the library's factors and
 * pivots, then used to solve two right-hand sides whose residuals are measured against the
 * untouched original. Singular blocks must make the factorization return false.
 */
#include "glm/algorithm/lu_factorization_array.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "linear_algebra/decomposition.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::glma {
namespace {

// Blocks of every order the observations have (one per class or fewer),
// some of them needing row exchanges.
struct block_case {
  char const* name;
  n_array<double, 2> matrix;
};

// The zero in the corner of the order 2 block forces an exchange. In the equal candidates block
// the first column is 1, -1, 1, so all magnitudes tie and the pivot depends on which of them the
// search keeps.
std::vector<block_case> block_cases() {
  return {
      {"order 1", testkit::matrix_of({{-0.75}})},
      {"order 2, exchange", testkit::matrix_of({{0.0, 2.0}, {3.0, 1.0}})},
      {"order 3, no exchange", testkit::matrix_of({{4.0, 1.0, -1.0}, {1.0, 3.0, 0.5}, {-1.0, 0.5, 2.0}})},
      {"order 3, equal candidates", testkit::matrix_of({{1.0, 2.0, 3.0}, {-1.0, 0.5, 1.0}, {1.0, -2.0, 0.25}})},
      {"order 3, random", testkit::random_owner(3, 3, 11)},
      {"order 10, random", testkit::random_owner(10, 10, 12)},
  };
}

TEST(lu_factorization_array, factors_pivots_and_solutions_are_the_library_ones) {
  for (auto const& c : block_cases()) {
    SCOPED_TRACE(c.name);
    long m = c.matrix.rows();
    lu_factorization_array lus(m, 2);
    // Block 1 is factored here, block 0 by the library.
    for (long k = 0; k < 2; ++k) lus.factorization(k).factors.assign(c.matrix.cview());
    // Refers to the storage of block 0, so the library factors inside the array, and factoring
    // block 1 afterwards must leave this reference intact.
    auto reference = lus.factorization(0);
    ASSERT_TRUE(lind::compute_inplace_lu_decomposition(reference.factors, reference.pivots));
    ASSERT_TRUE(factorize_in_place(lus, 1));
    auto ours = lus.factorization(1);
    for (long j = 0; j < m; ++j) {
      EXPECT_EQ(ours.pivots(j), reference.pivots(j)) << "pivot " << j;
      for (long i = 0; i < m; ++i) EXPECT_NEAR(ours.factors(i, j), reference.factors(i, j), 1e-14);
    }
    // Two right-hand sides solved in place: A x = b to rounding.
    n_array<double, 2> b(m, 2), x(m, 2);
    for (long k = 0; k < b.size(); ++k) b[k] = std::cos(1.3 * static_cast<double>(k)) + 0.5;
    // The solve overwrites its argument, so b is kept apart for the residual.
    x.assign(b.cview());
    solve_in_place(lus, 1, x.view());
    for (long k = 0; k < 2; ++k)
      for (long i = 0; i < m; ++i) {
        double s = 0.0;
        for (long j = 0; j < m; ++j) s += c.matrix(i, j) * x(j, k);
        EXPECT_NEAR(s, b(i, k), 1e-13) << "row " << i << " column " << k;
      }
  }
}

TEST(lu_factorization_array, a_singular_block_is_refused) {
  // Each elimination meets a pivot that is exactly zero, with no rounding to hide it. In the
  // second matrix the pivot row is (2, 4), the multiplier 0.5, and 2 - 0.5 * 4 = 0. The third has
  // a column of zeros.
  for (auto const& matrix : {testkit::matrix_of({{0.0}}), testkit::matrix_of({{1.0, 2.0}, {2.0, 4.0}}),
                             testkit::matrix_of({{1.0, 0.0, 2.0}, {0.0, 0.0, 1.0}, {3.0, 0.0, -1.0}})}) {
    long m = matrix.rows();
    lu_factorization_array lus(m, 1);
    lus.factorization(0).factors.assign(matrix.cview());
    EXPECT_FALSE(factorize_in_place(lus, 0)) << "order " << m;
  }
}

} // namespace
} // namespace telka::glma
