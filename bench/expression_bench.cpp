// Element-wise expression assignment against the equivalent hand-written
// loop over 10^6 doubles: the expression machinery must fuse into one loop.
#include <benchmark/benchmark.h>

#include "n_array/n_array.hpp"

namespace {

constexpr long n = 1'000'000;

telka::n_array<double, 1> filled(double start) {
  telka::n_array<double, 1> v(n);
  for (long i = 0; i < n; ++i) v(i) = start + 1e-6 * static_cast<double>(i);
  return v;
}

void axpy_expression(benchmark::State& state) {
  auto x = filled(1.0);
  auto y = filled(2.0);
  double a = 0.5;
  for (auto _ : state) {
    y = a * x + y;
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(axpy_expression);

void axpy_loop(benchmark::State& state) {
  auto x = filled(1.0);
  auto y = filled(2.0);
  double a = 0.5;
  for (auto _ : state) {
    double const* xp = x.data();
    double* yp = y.data();
    for (long i = 0; i < n; ++i) yp[i] = a * xp[i] + yp[i];
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(axpy_loop);

void product_sum_expression(benchmark::State& state) {
  auto x = filled(1.0);
  auto y = filled(2.0);
  telka::n_array<double, 1> z(n);
  for (auto _ : state) {
    z = x * y + 2.0 * x;
    benchmark::DoNotOptimize(z.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(product_sum_expression);

void product_sum_loop(benchmark::State& state) {
  auto x = filled(1.0);
  auto y = filled(2.0);
  telka::n_array<double, 1> z(n);
  for (auto _ : state) {
    double const* xp = x.data();
    double const* yp = y.data();
    double* zp = z.data();
    for (long i = 0; i < n; ++i) zp[i] = xp[i] * yp[i] + 2.0 * xp[i];
    benchmark::DoNotOptimize(z.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(product_sum_loop);

} // namespace
