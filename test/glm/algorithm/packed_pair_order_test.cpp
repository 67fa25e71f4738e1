#include <gtest/gtest.h>

#include "n_array/type/packed_matrix_view.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::lint {
namespace {

// The pairs (a, b), a <= b, numbered in row order (0,0), (0,1), ...,
// (0,k-1), (1,1), ...: the packed blocks and the hyperparameter pairs of
// the GLM code.
TEST(pair_index, numbers_the_pairs_in_row_order) {
  for (long k = 0; k <= 6; ++k) {
    long next = 0;
    for (long a = 0; a < k; ++a) {
      for (long b = a; b < k; ++b, ++next) {
        EXPECT_EQ(pair_index(k, a, b), next) << k << ": " << a << "," << b;
        EXPECT_EQ(pair_index(k, a, b), packed_index(k, b, a));
        EXPECT_EQ(pair_index(k, a, b), testkit::packed_pair(k, b, a));
      }
    }
    EXPECT_EQ(packed_size(k), next);
  }
}

} // namespace
} // namespace telka::lint
