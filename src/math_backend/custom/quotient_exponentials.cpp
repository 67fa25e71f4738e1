#include "math_backend/custom/quotient_exponentials.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "math_backend/custom/dispatched_kernel.hpp"
#include "math_backend/custom/quad.hpp"

namespace telka::mbkcst {

namespace {

constexpr int lanes = 8;
static_assert(sizeof(octet) == lanes * sizeof(double));
using octet_bits = std::int64_t __attribute__((vector_size(lanes * sizeof(std::int64_t))));

// exp(x) = 2^k exp(r) with k the integer nearest x / ln 2 and
// r = x - k ln 2, |r| <= ln 2 / 2 (Cody and Waite's reduction: ln 2 as a
// 29-bit head, whose products with |k| <= 1024 are exact, and a tail; the
// head and tail miss ln 2 by 1.3e-27).
constexpr double log2_e = 0x1.71547652b82fep+0;
constexpr double ln2_head = 0x1.62e42ff000000p-1;
constexpr double ln2_tail = -0x1.718432a1b0e26p-35;
// Adding 1.5 x 2^52 rounds to an integer (to nearest) held in the low
// mantissa bits.
constexpr double shifter = 0x1.8p52;
// exp(r) = 1 + (r + r^2 P(r)), P the Taylor polynomial of (exp(r) - 1 - r) / r^2
// to degree 11: the first term left out, r^14 / 14!, is below 4.1e-18, a
// twentieth of a unit in the last place of exp(r) >= 0.707. Rounding in
// r^2 P (below 0.068) costs at most a few units of 2^-56, the sum r + r^2 P
// half a unit of 2^-54 and the final addition half a unit in the last place:
// within one unit in all.
constexpr double taylor[] = {1.0 / 2,           1.0 / 6,           1.0 / 24,           1.0 / 120,
                             1.0 / 720,         1.0 / 5040,        1.0 / 40320,        1.0 / 362880,
                             1.0 / 3628800,     1.0 / 39916800,    1.0 / 479001600,    1.0 / 6227020800.0};
constexpr std::int64_t magnitude_mask = 0x7fffffffffffffff;
constexpr std::int64_t limit_bits = 0x4086200000000000; // 708.0

// to[0..8) := exp(((factor from[0..8)) / divisor) ... / divisor) with
// `divisions` divisions. Inlined into every vector width's copy
// of the loop (and taking memory rather than vectors, whose passing would
// differ between the widths).
[[gnu::always_inline]] inline void quotient_exponentials(double const* from, double factor, double divisor,
                                                        int divisions, double* to) {
  octet x;
  std::memcpy(&x, from, sizeof x);
  x *= factor;
  for (int d = 0; d < divisions; ++d) x /= divisor;
  octet t = x * log2_e + shifter;
  octet k = t - shifter;
  octet r = x - k * ln2_head;
  r = r - k * ln2_tail;
  octet p = (((((((((((taylor[11] * r + taylor[10]) * r + taylor[9]) * r + taylor[8]) * r + taylor[7]) * r +
                     taylor[6]) *
                        r +
                    taylor[5]) *
                       r +
                   taylor[4]) *
                      r +
                  taylor[3]) *
                     r +
                 taylor[2]) *
                    r +
                taylor[1]) *
                   r +
               taylor[0]);
  octet e = 1.0 + (r + (r * r) * p);
  octet_bits t_bits;
  std::memcpy(&t_bits, &t, sizeof t);
  std::int64_t shifter_bits;
  std::memcpy(&shifter_bits, &shifter, sizeof shifter);
  // 2^k from the integer in t's mantissa: k + 1023 in the exponent field.
  octet_bits s_bits = ((t_bits - shifter_bits) + 1023) << 52;
  octet two_k;
  std::memcpy(&two_k, &s_bits, sizeof two_k);
  octet y = e * two_k;
  std::memcpy(to, &y, sizeof y);
  // Lanes outside the range of normal results, and NaNs, by std::exp.
  // |x| <= 708 compared as integers (a NaN's magnitude bits exceed every
  // finite number's).
  octet_bits x_bits;
  std::memcpy(&x_bits, &x, sizeof x);
  octet_bits outside = (x_bits & magnitude_mask) > limit_bits;
  std::int64_t any = 0;
  for (int i = 0; i < lanes; ++i) any |= outside[i];
  if (any == 0) return;
  for (int i = 0; i < lanes; ++i) {
    if (outside[i]) to[i] = std::exp(x[i]);
  }
}

} // namespace

// The loop is also compiled for the wider vector units, chosen when the
// processor has them; the lanes compute alike at every width.
VORN_DISPATCHED_WIDE_KERNEL void compute_quotient_exponentials(
    double const* from, double factor, double divisor, int divisions, long count, double* to) {
  long i = 0;
  for (; i + lanes <= count; i += lanes) {
    quotient_exponentials(from + i, factor, divisor, divisions, to + i);
  }
  if (i == count) return;
  // The last few elements through the same lanes, padded with zeros.
  double tail[lanes] = {};
  std::memcpy(tail, from + i, (count - i) * sizeof(double));
  quotient_exponentials(tail, factor, divisor, divisions, tail);
  std::memcpy(to + i, tail, (count - i) * sizeof(double));
}

} // namespace telka::mbkcst
