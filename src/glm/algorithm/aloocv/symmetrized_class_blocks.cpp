/*
 * Folds the lower triangle of a class-blocked symmetric matrix into signed coefficients of
 * variable pairs. Every entry of out is assigned, so it needs no clearing first.
 */
#include "glm/algorithm/aloocv/symmetrized_class_blocks.hpp"

#include <algorithm>

#include "n_array/type/packed_matrix_view.hpp"

namespace telka::glmalo {

void fill_symmetrized_class_blocks(n_array_view<double const, 2> y, long p, long d, double sign,
                                   n_array_subview<double, 2> out) {
  long m = y.rows();
  // With m = 5 and p = 2, classes 0, 1 and 2 get 2, 2 and 1 rows.
  auto class_rows = [&](long k) { return std::max(0L, std::min(p, m - k * p)); };
  for (long a = 0; a < d; ++a) {
    for (long b = a; b < d; ++b) {
      long na = class_rows(a), nb = class_rows(b), ra = a * p, rb = b * p;
      long row = lint::pair_index(d, a, b);
      long entry = 0;
      for (long e = 0; e < p; ++e) {
        for (long h = e; h < p; ++h, ++entry) {
          double v = 0.0;
          if (a == b) {
            // Off the diagonal x_e x_h arises from (e, h) and (h, e), hence the factor 2.
            if (h < na) v = h == e ? y(rb + h, ra + e) : 2.0 * y(rb + h, ra + e);
          } else {
            if (h < nb && e < na) v = y(rb + h, ra + e);
            if (h != e && e < nb && h < na) v += y(rb + e, ra + h);
          }
          out(row, entry) = sign * v;
        }
      }
    }
  }
}

} // namespace telka::glmalo
