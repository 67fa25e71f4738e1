#include "math_backend/thread_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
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
           row{1e6, {8, 1}, 8, 1},                              // small: one thread on an idle machine
           row{large * (1 - 1e-12), {8, 1}, 8, 1},             // just below the threshold
           row{large, {8, 1}, 8, 8},                           // idle machine: every thread
           row{1e12, {8, 1}, 4, 4},                            // no more than the library has
           row{large, {8, 4}, 8, 5},                           // three other tasks take three cores
           row{large, {8, 9}, 8, 1},                           // eight busy processes: one thread
           row{large, {8, 70}, 8, 1},                          // far more tasks than cores
           row{large, {8, 1}, 1, 1},                           // a library of one thread
           row{std::numeric_limits<double>::quiet_NaN(), {8, 1}, 8, 1},
       }) {
    EXPECT_EQ(choose_thread_count(r.flops, r.load, r.library_threads), r.threads)
        << r.flops << " " << r.load.cpus << " " << r.load.runnable_tasks;
  }
}

TEST(thread_policy, the_library_runs_on_one_thread) {
  EXPECT_GE(library_thread_count(), 1);
  EXPECT_EQ(openblas_get_num_threads(), 1);
  EXPECT_EQ(thread_count_for(1e6), 1);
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

namespace telka::mbk {
namespace {

// Every piece runs exactly once, on however many threads take part.
TEST(run_pieces, runs_every_piece_once) {
  for (double flops : {1.0, 1e12}) {
    std::vector<std::atomic<int>> runs(37);
    run_pieces(37, flops, [&](long i) { runs[i].fetch_add(1); });
    for (auto const& r : runs) EXPECT_EQ(r.load(), 1) << flops;
  }
}

// A large product is cut into pieces along C's longer side, whole columns of
// op(B) or whole rows of op(A): every operand layout and both cuts (C wide
// and C tall) against a plain triple loop, with alpha and beta.
TEST(run_pieces, a_large_product_in_pieces_agrees_with_the_definition) {
  using op = bast::matrix_operation_t;
  struct shape_row {
    long m, n, k;
  };
  for (shape_row s : {shape_row{150, 1300, 300}, shape_row{1300, 150, 300}}) {
    ASSERT_GE(flop_count(s.m, s.n, s.k, 2.0), threaded_call_flops);
    for (op op_a : {op::none, op::transpose}) {
      for (op op_b : {op::none, op::transpose}) {
        long lda = op_a == op::none ? s.m : s.k, ldb = op_b == op::none ? s.k : s.n;
        std::vector<double> a(s.m * s.k), b(s.k * s.n), c(s.m * s.n), expected(s.m * s.n);
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<double>((i * 7919) % 1009) / 1009.0 - 0.5;
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<double>((i * 104729) % 997) / 997.0 - 0.5;
        for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<double>(i % 13) - 6.0;
        for (long j = 0; j < s.n; ++j) {
          for (long i = 0; i < s.m; ++i) {
            double sum = 0;
            for (long l = 0; l < s.k; ++l) {
              double x = op_a == op::none ? a[i + l * lda] : a[l + i * lda];
              double y = op_b == op::none ? b[l + j * ldb] : b[j + l * ldb];
              sum += x * y;
            }
            expected[i + j * s.m] = 0.5 * sum - 2.0 * c[i + j * s.m];
          }
        }
        mbkbls::gemm(op_a, op_b, s.m, s.n, s.k, 0.5, a.data(), lda, b.data(), ldb, -2.0, c.data(), s.m);
        double largest = 0.0;
        for (std::size_t i = 0; i < c.size(); ++i) largest = std::max(largest, std::abs(c[i] - expected[i]));
        EXPECT_LT(largest, 1e-11) << s.m << " " << s.n << " " << static_cast<int>(op_a) << static_cast<int>(op_b);
      }
    }
  }
}

// A large rank-k or rank-2k update goes by block columns of C (a diagonal
// block and a general product below or above it): both triangles, both
// operand layouts and an order that leaves a narrower last piece, against a
// plain loop, with alpha and beta; the other triangle is never written.
TEST(run_pieces, large_symmetric_updates_in_pieces_agree_with_the_definition) {
  using op = bast::matrix_operation_t;
  using bast::uplo_t;
  long n = 531, k = 400;
  ASSERT_GE(flop_count(n, n, k), threaded_call_flops);
  for (bool two : {false, true}) {
    for (uplo_t uplo : {uplo_t::lower, uplo_t::upper}) {
      for (op op_a : {op::none, op::transpose}) {
        long ld = op_a == op::none ? n : k;
        std::vector<double> a(n * k), b(n * k), c(n * n), expected(n * n);
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<double>((i * 7919) % 1009) / 1009.0 - 0.5;
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<double>((i * 104729) % 997) / 997.0 - 0.5;
        for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<double>(i % 13) - 6.0;
        auto at = [&](std::vector<double> const& x, long i, long l) {
          return op_a == op::none ? x[i + l * ld] : x[l + i * ld];
        };
        for (long j = 0; j < n; ++j) {
          for (long i = 0; i < n; ++i) {
            bool inside = uplo == uplo_t::lower ? i >= j : i <= j;
            double sum = 0;
            for (long l = 0; l < k && inside; ++l)
              sum += two ? at(a, i, l) * at(b, j, l) + at(b, i, l) * at(a, j, l) : at(a, i, l) * at(a, j, l);
            expected[i + j * n] = inside ? 0.5 * sum - 2.0 * c[i + j * n] : c[i + j * n];
          }
        }
        if (two)
          mbkbls::syr2k(uplo, op_a, n, k, 0.5, a.data(), ld, b.data(), ld, -2.0, c.data(), n);
        else
          mbkbls::syrk(uplo, op_a, n, k, 0.5, a.data(), ld, -2.0, c.data(), n);
        // Each entry sums 2k products of magnitude at most 1/4 (and 12 from
        // beta C): the rounding of both sums is at most 2 (2k) eps (k/4 + 12).
        double bound = 4.0 * static_cast<double>(k) * DBL_EPSILON * (static_cast<double>(k) / 4.0 + 12.0);
        double largest = 0.0;
        for (std::size_t i = 0; i < c.size(); ++i) largest = std::max(largest, std::abs(c[i] - expected[i]));
        EXPECT_LT(largest, bound) << two << " " << static_cast<int>(uplo) << " " << static_cast<int>(op_a);
      }
    }
  }
}

} // namespace
} // namespace telka::mbk
