#pragma once

namespace telka::mbkcst {

// Element-by-element quotients of `count` doubles, each the correctly
// rounded quotient of the plain expression written beside it: passes that
// are bound by their divisions take four in one vector division.

// to[i] = from[i] / divisor[i].
void divide_elements(double const* from, double const* divisor, long count, double* to);

// to[i] = |from[i]| / divisor[i] (the sign bit cleared, NaNs included).
void divide_magnitudes(double const* from, double const* divisor, long count, double* to);

// to[i] = (from[i] - mean) / scale.
void center_and_divide(double const* from, double mean, double scale, long count, double* to);

} // namespace telka::mbkcst
