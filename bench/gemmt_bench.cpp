// The triangle of a general product (gemmt) against the full product (gemm)
// on 500 x 500 operands; gemmt must not cost more than gemm.

#include <vector>

#include <benchmark/benchmark.h>

#include "math_backend/blas/blas.hpp"

namespace {

using telka::bast::matrix_operation_t;
using telka::bast::uplo_t;

// Entries climb from seed in steps of 0.001 and start over after 97: with seed 0.5, entry 96 is
// 0.596 and entry 97 is 0.5 again. As 500 = 5 * 97 + 15, neighbouring columns of a 500 x 500
// operand start 15 steps apart and so differ.
std::vector<double> filled(std::int64_t n, double seed) {
  std::vector<double> a(static_cast<std::size_t>(n * n));
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = seed + 1e-3 * static_cast<double>(i % 97);
  return a;
}

void bm_gemm(benchmark::State& state) {
  std::int64_t n = state.range(0);
  auto a = filled(n, 0.5), b = filled(n, -0.25), c = filled(n, 0.0);
  for (auto _ : state) {
    // The factor 0.0 on c discards its old contents, so results do not build up and each iteration
    // does the same work.
    telka::mbkbls::gemm(matrix_operation_t::none, matrix_operation_t::transpose, n, n, n, 1.0, a.data(), n, b.data(),
                        n, 0.0, c.data(), n);
    benchmark::DoNotOptimize(c.data());
  }
}

void bm_gemmt(benchmark::State& state) {
  std::int64_t n = state.range(0);
  auto a = filled(n, 0.5), b = filled(n, -0.25), c = filled(n, 0.0);
  for (auto _ : state) {
    // Same operands and factors as the gemm call, but only the lower triangle with its diagonal is
    // formed: 500 * 501 / 2 = 125250 of 250000 entries.
    telka::mbkbls::gemmt(uplo_t::lower, matrix_operation_t::none, matrix_operation_t::transpose, n, n, 1.0, a.data(),
                         n, b.data(), n, 0.0, c.data(), n);
    benchmark::DoNotOptimize(c.data());
  }
}

BENCHMARK(bm_gemm)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_gemmt)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace
