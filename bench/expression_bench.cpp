// Element-wise expression assignment against the equivalent hand-written
// loop over 10^6 doubles: the expression machinery must fuse into one loop.
// Both variants of a formula run over the same buffers, so that placement in
// memory does not tell them apart.
#include <benchmark/benchmark.h>

#include "n_array/n_array.hpp"

namespace {

constexpr long n = 1'000'000;

struct operands {
  telka::n_array<double, 1> x{telka::shape<1>{n}};
  telka::n_array<double, 1> y{telka::shape<1>{n}};
  telka::n_array<double, 1> z{telka::shape<1>{n}};

  // The same start values for every benchmark.
  operands& reset() {
    for (long i = 0; i < n; ++i) {
      x(i) = 1.0 + 1e-6 * static_cast<double>(i);
      y(i) = 2.0 - 1e-6 * static_cast<double>(i);
      z(i) = 0.0;
    }
    return *this;
  }
};

operands& shared_operands() {
  static operands o;
  return o.reset();
}

void axpy_expression(benchmark::State& state) {
  auto& [x, y, z] = shared_operands();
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
  auto& [x, y, z] = shared_operands();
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
  auto& [x, y, z] = shared_operands();
  for (auto _ : state) {
    z = x * y + 2.0 * x;
    benchmark::DoNotOptimize(z.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(product_sum_expression);

void product_sum_loop(benchmark::State& state) {
  auto& [x, y, z] = shared_operands();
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
