#pragma once

#include "n_array/type/n_array_view.hpp"

// The Gram matrix L^-1 L^-T of the inverse of a lower Cholesky factor L, in
// place over L's lower triangle (full column-major storage), by halves: with
// X = L^-1,
//
//   X11 = L11^-1,  X21 = -L22^-1 L21 X11,  X22 = L22^-1,
//   (X X^T)11 = X11 X11^T,  (X X^T)21 = X21 X11^T,
//   (X X^T)22 = X22 X22^T + X21 X21^T,
//
// each half the same one level down. Its 2 n^3 / 3 operations are those of
// LAPACK's triangular inverse and product, but the large ones are the
// library's threaded rank-k update and triangular solves and products cut
// into pieces fixed by the extents (split_triangular.hpp); orders up to a
// few hundred are LAPACK's own calls on one thread. The halves depend on n
// alone, so the bytes are the same at any thread count and load. The
// interruption check runs between the stages.
namespace telka::linp {

// The lower triangle of a, L, becomes that of L^-1 L^-T; the upper triangle
// is neither read nor written. L must be nonsingular.
void inplace_recursive_inverse_gram(n_array_view<double, 2> a);

} // namespace telka::linp
