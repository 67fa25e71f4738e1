#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "glm/algorithm/class_embedding_product.hpp"
#include "n_array/n_array.hpp"

namespace telka::glma {
namespace {

// X_b^T u for one vector is, to the bit, each observation's plain dot
// product with each class's weights in order, for extents with observations
// left over from the groups of four, a short last class, one whose weights
// are all cut (the bias alone) and one class. With small integers the sums
// are exact, so the closed form is the exact dot product.
TEST(class_embedding_product, transpose_vector_is_each_plain_dot_product) {
  struct extents {
    long p, n, d, m;
  };
  for (auto const& e : std::vector<extents>{{7, 9, 3, 21}, {60, 6, 2, 119}, {5, 4, 1, 5}, {13, 5, 3, 38}, {1, 3, 2, 1}}) {
    SCOPED_TRACE(e.p * 1000 + e.n);
    std::mt19937_64 rng(e.p * 7 + e.n);
    std::normal_distribution<double> normal;
    for (bool integers : {false, true}) {
      auto draw = [&] { return integers ? static_cast<double>(static_cast<int>(8 * normal(rng))) : normal(rng); };
      n_array<double, 2> x(e.p, e.n), out(e.d, e.n);
      n_array<double, 1> u(e.m);
      for (long k = 0; k < x.size(); ++k) x[k] = draw();
      for (long j = 0; j < e.m; ++j) u(j) = draw();
      compute_embedded_transpose_vector(x.cview(), u.cview(), out.view());
      for (long c = 0; c < e.d; ++c)
        for (long i = 0; i < e.n; ++i) {
          double sum = 0.0;
          long exact = 0;
          for (long f = 0; f < e.p && c * e.p + f < e.m; ++f) {
            sum += x(f, i) * u(c * e.p + f);
            exact += static_cast<long>(x(f, i)) * static_cast<long>(u(c * e.p + f));
          }
          EXPECT_EQ(out(c, i), integers ? static_cast<double>(exact) : sum) << c << " " << i;
        }
    }
  }
}

} // namespace
} // namespace telka::glma
