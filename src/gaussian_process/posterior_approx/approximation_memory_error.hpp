#pragma once

#include <stdexcept>

namespace telka::gprpx {

// The memory an approximation of g points takes until the fit ends, in
// bytes, for n samples and p regressors. Every point keeps its auxiliaries
// (ratio, packed L, S^2, packed R^T), its surpluses, error and node indices
// in the grid, and, should it be retained, its prediction intermediates (a
// copy of L, alpha, L^-1 H^T) and their serialized copy. The quadrature
// weights then solve with the grid's surplus matrix, lower triangular with
// a value and a column index per entry; its basis functions are global, so
// a point's row can reach every point before it and the matrix is counted
// whole.
double approximation_bytes(long g, long n, long p) noexcept;

// Thrown before an evaluation whose points, with those kept so far, would
// take more memory than the approximation may use: `points` is that total
// and `bytes` its memory.
class approximation_memory_error : public std::runtime_error {
public:
  approximation_memory_error(long points, double bytes);

  long points;
  double bytes;
};

} // namespace telka::gprpx
