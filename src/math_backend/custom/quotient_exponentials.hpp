#pragma once

// Exponentials of scaled quotients of an array, eight at a time in vector
// registers.
namespace telka::mbkcst {

// to[i] = exp(x_i) for i < count, x_i = (factor x from[i]) divided by divisor
// `divisions` times (0, 1 or 2), left to right: the same rounded exponent as
// that plain expression, and its exponential within one unit in the last
// place. The arithmetic is plain IEEE addition, subtraction, multiplication
// and division in a fixed order, so every processor and every vector width
// gives the same bytes. Exponents outside [-708, 708], where the result may
// be subnormal, zero or infinite, and NaNs go to std::exp. from and to may be
// the same array.
void compute_quotient_exponentials(double const* from, double factor, double divisor, int divisions, long count,
                                   double* to);

} // namespace telka::mbkcst
