#include "math_backend/custom/pair_panels.hpp"

#include <algorithm>
#include <cstring>

#include "base/memory/scoped_allocator.hpp"
#include "math_backend/custom/dispatched_kernel.hpp"
#include "math_backend/custom/quad.hpp"
#include "math_backend/thread_policy.hpp"

namespace telka::mbkcst {

namespace {

constexpr long width = pair_panel_width;

// Loads and stores through references: a vector of eight passed by value
// would have another calling convention in each of the processor variants.
[[gnu::always_inline]] inline void load(octet& v, double const* p) { std::memcpy(&v, p, sizeof(octet)); }

[[gnu::always_inline]] inline void store(double* p, octet const& v) { std::memcpy(p, &v, sizeof(octet)); }

// Observations per pass of the weighted sums: a panel's part (16 KB) stays in
// the first cache level while every block of weight rows passes over it,
// the weights of the pass (count x 256) in the second.
constexpr long sum_run = 256;
// Weight rows per block: six sums and one panel entry in registers.
constexpr int sum_columns = 6;
static_assert(sum_columns == 6, "the last block's cases below take up to five rows");
// Panels per piece of the weighted sums shared out to the threads.
constexpr long sum_piece_panels = 8;

template <int C>
[[gnu::always_inline]] inline void add_sums(double const* panel, double const* w, long w_row_stride,
                                            long w_column_stride, long length, double* acc) {
  octet sums[C];
#pragma GCC unroll 8
  for (int c = 0; c < C; ++c) load(sums[c], acc + c * width);
  for (long i = 0; i < length; ++i) {
    octet entry;
    load(entry, panel + i * width);
    double const* wi = w + i * w_column_stride;
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) sums[c] += entry * wi[c * w_row_stride];
  }
#pragma GCC unroll 8
  for (int c = 0; c < C; ++c) store(acc + c * width, sums[c]);
}

// acc (8 x count per panel, panel after panel) += the sums of the panels
// first .. last - 1 over the observations i0 .. i0 + length - 1.
VORN_DISPATCHED_WIDE_KERNEL void add_sum_run(
    double const* panels, long n, long first, long last, double const* w, long w_row_stride, long w_column_stride,
    long count, long i0, long length, double* acc) {
  // A block of weight rows over the run (its cache lines) stays in the
  // first level while the panels pass under it.
  double const* wi = w + i0 * w_column_stride;
  for (long k = 0; k < count; k += sum_columns) {
    int columns = static_cast<int>(std::min<long>(sum_columns, count - k));
    for (long t = first; t < last; ++t) {
      double const* panel = panels + t * width * n + i0 * width;
      double* sums = acc + (t - first) * width * count + k * width;
      double const* wk = wi + k * w_row_stride;
      // The last block's rows in one pass too: the panel is read once for
      // them, not once a row.
      switch (columns) {
      case 1: add_sums<1>(panel, wk, w_row_stride, w_column_stride, length, sums); break;
      case 2: add_sums<2>(panel, wk, w_row_stride, w_column_stride, length, sums); break;
      case 3: add_sums<3>(panel, wk, w_row_stride, w_column_stride, length, sums); break;
      case 4: add_sums<4>(panel, wk, w_row_stride, w_column_stride, length, sums); break;
      case 5: add_sums<5>(panel, wk, w_row_stride, w_column_stride, length, sums); break;
      default: add_sums<sum_columns>(panel, wk, w_row_stride, w_column_stride, length, sums); break;
      }
    }
  }
}

} // namespace

void compute_pair_panels(double const* x, std::int64_t ldx, std::int64_t p, std::int64_t n, double* panels) {
  long pairs = p * (p + 1) / 2, count = pair_panel_count(pairs);
  for (long i = 0; i < n; ++i) {
    double const* column = x + i * ldx;
    long f = 0;
    for (long e = 0; e < p; ++e)
      for (long h = e; h < p; ++h, ++f) panels[(f / width) * width * n + i * width + f % width] = column[e] * column[h];
    for (; f < count * width; ++f) panels[(f / width) * width * n + i * width + f % width] = 0.0;
  }
}

void compute_pair_panel_weighted_sums(double const* panels, std::int64_t pairs, std::int64_t n, double const* w,
                                      std::int64_t w_row_stride, std::int64_t w_column_stride, std::int64_t count,
                                      double* out, std::int64_t ldo) {
  if (pairs <= 0 || count <= 0) return;
  long panel_total = pair_panel_count(pairs);
  long pieces = (panel_total + sum_piece_panels - 1) / sum_piece_panels;
  double flops = mbk::flop_count(pairs, n, count, 2.0);
  mbk::run_pieces(pieces, flops, [&](long piece) {
    long first = piece * sum_piece_panels, last = std::min(panel_total, first + sum_piece_panels);
    auto scope = make_scoped_allocator();
    long size = (last - first) * width * count;
    double* acc = scope.allocate_array<double>(static_cast<std::size_t>(size));
    std::fill(acc, acc + size, 0.0);
    for (long i0 = 0; i0 < n; i0 += sum_run)
      add_sum_run(panels, n, first, last, w, w_row_stride, w_column_stride, count, i0, std::min(sum_run, n - i0),
                  acc);
    for (long t = first; t < last; ++t)
      for (long k = 0; k < count; ++k)
        for (long lane = 0; lane < width && t * width + lane < pairs; ++lane)
          out[t * width + lane + k * ldo] = acc[(t - first) * width * count + k * width + lane];
  });
}

} // namespace telka::mbkcst
