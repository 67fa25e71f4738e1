/*
 * Factorizes and solves small dense blocks with plain column-by-column loops. Block i must hold
 * its factors and pivots before solve_in_place reads them, and as the solve divides by the
 * diagonal, it needs a block without a zero pivot.
 */
#include "glm/algorithm/lu_factorization_array.hpp"

#include <cmath>

namespace telka::glma {

bool factorize_in_place(lu_factorization_array const& lus, long i) {
  auto lu = lus.factorization(i);
  auto a = lu.factors;
  long m = lus.order();
  bool regular = true;
  for (long j = 0; j < m; ++j) {
    long pivot = j;
    double largest = std::fabs(a(j, j));
    for (long r = j + 1; r < m; ++r) {
      if (std::fabs(a(r, j)) > largest) {
        largest = std::fabs(a(r, j));
        pivot = r;
      }
    }
    lu.pivots(j) = pivot + 1;
    // No entry from the diagonal down compares larger than zero, so this column is not eliminated;
    // later columns still are.
    if (a(pivot, j) == 0.0) {
      regular = false;
      continue;
    }
    if (pivot != j) {
      // Whole rows move, earlier multipliers included, which lets solve_in_place apply every swap
      // before its forward substitution.
      for (long c = 0; c < m; ++c) std::swap(a(j, c), a(pivot, c));
    }
    double inverse = 1.0 / a(j, j);
    for (long r = j + 1; r < m; ++r) a(r, j) *= inverse;
    for (long c = j + 1; c < m; ++c) {
      double t = a(j, c);
      for (long r = j + 1; r < m; ++r) a(r, c) -= a(r, j) * t;
    }
  }
  return regular;
}

void solve_in_place(lu_factorization_array const& lus, long i, n_array_view<double, 2> b) {
  auto lu = lus.factorization(i);
  auto a = lu.factors;
  long m = lus.order();
  for (long k = 0; k < b.columns(); ++k) {
    double* x = b.data() + k * b.rows();
    for (long j = 0; j < m; ++j) {
      long pivot = lu.pivots(j) - 1;
      if (pivot != j) std::swap(x[j], x[pivot]);
    }
    for (long j = 0; j < m; ++j)
      for (long r = j + 1; r < m; ++r) x[r] -= a(r, j) * x[j];
    for (long j = m - 1; j >= 0; --j) {
      x[j] /= a(j, j);
      for (long r = 0; r < j; ++r) x[r] -= a(r, j) * x[j];
    }
  }
}

} // namespace telka::glma
