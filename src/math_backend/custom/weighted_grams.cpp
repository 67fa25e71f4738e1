#include "math_backend/custom/weighted_grams.hpp"

#include <algorithm>
#include <cstring>

#include "base/memory/scoped_allocator.hpp"
#include "math_backend/custom/dispatched_kernel.hpp"
#include "math_backend/custom/quad.hpp"
#include "math_backend/thread_policy.hpp"

namespace telka::mbkcst {

namespace {

// Observations per run: the run's columns (padded) and one weight row's
// scaled copy of them, 26 KB for 51 variables, stay in the first cache
// level while every block of sums passes over them (runs three times as
// long, in the second level, took twice the time).
constexpr long run_length = 32;
// A block of sums is up to three quads of rows by four columns: twelve
// accumulators, the three quads of a column and one broadcast fill the
// sixteen vector registers.
constexpr int most_row_quads = 3;
constexpr int most_columns = 4;

// acc[f, g] (leading dimension ld) += sum over the run of xt[f, i] st[g, i]
// for the rows f0 .. f0 + 4 Q - 1 and the columns g0 .. g0 + C - 1; xt and st
// hold the run's columns one after another, ld apart.
template <int Q, int C>
[[gnu::always_inline]] inline void add_block(double const* xt, double const* st, long ld, long length, long f0,
                                             long g0, double* acc) {
  // Loops over the constant extents unrolled whole, so that the sums live
  // in registers.
  quad sums[Q][C];
#pragma GCC unroll 4
  for (int q = 0; q < Q; ++q)
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) std::memcpy(&sums[q][c], acc + f0 + 4 * q + (g0 + c) * ld, sizeof(quad));
  for (long i = 0; i < length; ++i) {
    double const* xi = xt + i * ld + f0;
    double const* si = st + i * ld + g0;
    quad rows[Q];
#pragma GCC unroll 4
    for (int q = 0; q < Q; ++q) std::memcpy(&rows[q], xi + 4 * q, sizeof(quad));
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      double s = si[c];
#pragma GCC unroll 4
      for (int q = 0; q < Q; ++q) sums[q][c] += rows[q] * s;
    }
  }
#pragma GCC unroll 4
  for (int q = 0; q < Q; ++q)
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) std::memcpy(acc + f0 + 4 * q + (g0 + c) * ld, &sums[q][c], sizeof(quad));
}

template <int Q>
[[gnu::always_inline]] inline void add_block_columns(int columns, double const* xt, double const* st, long ld,
                                                     long length, long f0, long g0, double* acc) {
  switch (columns) {
  case 1: add_block<Q, 1>(xt, st, ld, length, f0, g0, acc); break;
  case 2: add_block<Q, 2>(xt, st, ld, length, f0, g0, acc); break;
  case 3: add_block<Q, 3>(xt, st, ld, length, f0, g0, acc); break;
  default: add_block<Q, 4>(xt, st, ld, length, f0, g0, acc); break;
  }
}

// acc (ld x ld, ld = p rounded up to whole quads) += the run's sums under
// the weights w[i w_stride], on and below the diagonal, in blocks of whole
// quads of rows (some entries above the diagonal are summed too; they are
// never read). st receives the run's columns scaled by their weights.
VORN_DISPATCHED_KERNEL void add_run(double const* xt, double const* w, long w_stride,
                                                                long p, long ld, long length, double* st,
                                                                double* acc) {
  for (long i = 0; i < length; ++i) {
    double wi = w[i * w_stride];
    double const* column = xt + i * ld;
    double* target = st + i * ld;
    for (long g = 0; g < p; ++g) target[g] = wi * column[g];
  }
  for (long g0 = 0; g0 < p; g0 += most_columns) {
    int columns = static_cast<int>(std::min<long>(most_columns, p - g0));
    for (long f0 = g0 / 4 * 4; f0 < ld; f0 += 4 * most_row_quads) {
      long quads = std::min<long>(most_row_quads, (ld - f0) / 4);
      if (quads == 3) add_block_columns<3>(columns, xt, st, ld, length, f0, g0, acc);
      else if (quads == 2) add_block_columns<2>(columns, xt, st, ld, length, f0, g0, acc);
      else add_block_columns<1>(columns, xt, st, ld, length, f0, g0, acc);
    }
  }
}

// The sums of the weight rows first .. last - 1 over all observations.
void compute_rows(double const* x, std::int64_t ldx, long p, long n, double const* w, std::int64_t w_row_stride,
                  std::int64_t w_column_stride, long first, long last, double* out, std::int64_t ldo,
                  std::int64_t out_stride) {
  long ld = (p + 3) / 4 * 4;
  long rows = last - first;
  auto scope = make_scoped_allocator();
  double* acc = scope.allocate_array<double>(static_cast<std::size_t>(rows * ld * ld));
  double* xt = scope.allocate_array<double>(static_cast<std::size_t>(run_length * ld));
  double* st = scope.allocate_array<double>(static_cast<std::size_t>(run_length * ld));
  std::fill(acc, acc + rows * ld * ld, 0.0);
  for (long i0 = 0; i0 < n; i0 += run_length) {
    long length = std::min(run_length, n - i0);
    // The run's columns padded with zero rows to whole quads.
    for (long i = 0; i < length; ++i) {
      double const* column = x + (i0 + i) * ldx;
      double* target = xt + i * ld;
      std::copy(column, column + p, target);
      std::fill(target + p, target + ld, 0.0);
    }
    for (long k = first; k < last; ++k)
      add_run(xt, w + k * w_row_stride + i0 * w_column_stride, w_column_stride, p, ld, length, st,
              acc + (k - first) * ld * ld);
  }
  for (long k = first; k < last; ++k) {
    double const* sums = acc + (k - first) * ld * ld;
    double* target = out + k * out_stride;
    for (long g = 0; g < p; ++g) std::copy(sums + g + g * ld, sums + p + g * ld, target + g + g * ldo);
  }
}

} // namespace

void compute_weighted_grams(double const* x, std::int64_t ldx, std::int64_t p, std::int64_t n, double const* w,
                            std::int64_t w_row_stride, std::int64_t w_column_stride, std::int64_t count,
                            double* out, std::int64_t ldo, std::int64_t out_stride) {
  if (p <= 0 || count <= 0) return;
  // About p^2 / 2 products and as many additions per observation and row.
  double flops = mbk::flop_count(p, p, n) * static_cast<double>(count);
  // Every sum is the same whichever rows a thread takes, so the rows are cut
  // into as many groups as there are threads to take them: on one thread the
  // columns are read once for all rows.
  long groups = std::min<long>(count, mbk::thread_count_for(flops));
  long size = (count + groups - 1) / groups;
  groups = (count + size - 1) / size;
  mbk::run_pieces(groups, flops, [&](long group) {
    long first = group * size;
    compute_rows(x, ldx, p, n, w, w_row_stride, w_column_stride, first, std::min<long>(count, first + size), out,
                 ldo, out_stride);
  });
}

} // namespace telka::mbkcst
