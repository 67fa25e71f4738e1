#include "math_backend/thread_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "math_backend/blas/blas.hpp"

extern "C" int openblas_get_num_threads(void);

namespace telka::mbk {
namespace {

TEST(thread_policy, large_calls_take_the_free_cores_small_ones_one_thread) {
  constexpr double large = threaded_call_flops;
  struct row {
    double flops;
    machine_load load;
    int library_threads;
    int threads;
  };
  for (row r : {
           row{1e6, {8, 1, 0}, 8, 1},                              // small: one thread on an idle machine
           row{large * (1 - 1e-12), {8, 1, 0}, 8, 1},             // just below the threshold
           row{large, {8, 1, 0}, 8, 8},                           // idle machine: every thread
           row{1e12, {8, 1, 0}, 4, 4},                            // no more than the library has
           row{large, {8, 4, 0}, 8, 5},                           // three other tasks take three cores
           row{large, {8, 9, 0}, 8, 1},                           // eight busy processes: one thread
           row{large, {8, 70, 0}, 8, 1},                          // far more tasks than cores
           row{large, {8, 8, 7}, 8, 8},                           // our own spinning workers are no load
           row{large, {8, 1, 7}, 8, 8},                           // workers already asleep
           row{large, {8, 1, 0}, 1, 1},                           // a library of one thread
           row{std::numeric_limits<double>::quiet_NaN(), {8, 1, 0}, 8, 1},
       }) {
    EXPECT_EQ(choose_thread_count(r.flops, r.load, r.library_threads), r.threads)
        << r.flops << " " << r.load.cpus << " " << r.load.runnable_tasks << " " << r.load.own_workers;
  }
}

TEST(thread_policy, the_library_runs_on_one_thread_outside_a_large_call) {
  EXPECT_GE(library_thread_count(), 1);
  EXPECT_EQ(openblas_get_num_threads(), 1);
  EXPECT_EQ(thread_count_for(1e6), 1);
  {
    call_thread_scope large(threaded_call_flops);
    int inside = openblas_get_num_threads();
    EXPECT_GE(inside, 1);
    EXPECT_LE(inside, library_thread_count());
    {
      // A call inside a large one leaves the count alone.
      call_thread_scope small(1.0);
      EXPECT_EQ(openblas_get_num_threads(), inside);
    }
    EXPECT_EQ(openblas_get_num_threads(), inside);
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
