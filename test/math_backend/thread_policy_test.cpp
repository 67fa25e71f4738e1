#include "math_backend/thread_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "math_backend/blas/blas.hpp"

extern "C" int openblas_get_num_threads(void);

namespace telka::mbk {
namespace {

TEST(thread_policy, small_calls_run_on_one_thread_large_ones_on_the_library_count) {
  EXPECT_GE(library_thread_count(), 1);
  struct row {
    double flops;
    int threads;
  };
  for (row r : {row{0.0, 1}, row{1e6, 1}, row{threaded_call_flops * (1 - 1e-12), 1},
                row{threaded_call_flops, library_thread_count()}, row{1e12, library_thread_count()}}) {
    EXPECT_EQ(thread_count_for(r.flops), r.threads) << r.flops;
  }
}

TEST(thread_policy, the_library_runs_on_one_thread_outside_a_large_call) {
  EXPECT_EQ(openblas_get_num_threads(), 1);
  {
    call_thread_scope large(threaded_call_flops);
    EXPECT_EQ(openblas_get_num_threads(), library_thread_count());
    {
      // A small call inside a large one leaves the count alone.
      call_thread_scope small(1.0);
      EXPECT_EQ(openblas_get_num_threads(), library_thread_count());
    }
    EXPECT_EQ(openblas_get_num_threads(), library_thread_count());
  }
  EXPECT_EQ(openblas_get_num_threads(), 1);
  {
    call_thread_scope small(1.0);
    EXPECT_EQ(openblas_get_num_threads(), 1);
  }
  EXPECT_EQ(openblas_get_num_threads(), 1);
}

// A product large enough for the threads gives the same numbers as the same
// product split into calls too small for them, and leaves one thread behind.
TEST(thread_policy, a_threaded_product_agrees_with_single_threaded_pieces) {
  long n = 400;  // 2 n^3 = 1.28e8 operations
  std::vector<double> a(n * n), b(n * n), whole(n * n), pieces(n * n);
  for (long k = 0; k < n * n; ++k) {
    a[k] = static_cast<double>((k * 7919) % 1009) / 1009.0 - 0.5;
    b[k] = static_cast<double>((k * 104729) % 997) / 997.0 - 0.5;
  }
  ASSERT_GE(flop_count(n, n, n, 2.0), threaded_call_flops);
  mbkbls::gemm(bast::matrix_operation_t::none, bast::matrix_operation_t::none, n, n, n, 1.0, a.data(), n, b.data(),
               n, 0.0, whole.data(), n);
  EXPECT_EQ(openblas_get_num_threads(), 1);
  for (long j = 0; j < n; ++j) {
    mbkbls::gemv(bast::matrix_operation_t::none, n, n, 1.0, a.data(), n, b.data() + j * n, 1, 0.0,
                 pieces.data() + j * n, 1);
  }
  double largest = 0.0;
  for (long k = 0; k < n * n; ++k) largest = std::max(largest, std::abs(whole[k] - pieces[k]));
  EXPECT_LT(largest, 1e-12);
}

} // namespace
} // namespace telka::mbk
