#pragma once

#include "n_array/type/n_array_view.hpp"

// The congruence A := L^-1 A L^-T of a symmetric A by a lower Cholesky factor
// L, both n x n in full column-major storage, lower triangles significant,
// by halves: with the halves 1 and 2 of the rows and columns,
//
//   B11 = L11^-1 A11 L11^-T                        (the same, one level down)
//   Y   = A21 L11^-T - (1/2) L21 B11
//   B22 = L22^-1 (A22 - L21 Y^T - Y L21^T) L22^-T  (the same, one level down)
//   B21 = L22^-1 (Y - (1/2) L21 B11).
//
// Its n^3 operations are the same as LAPACK's blocked reduction, but every
// large one is a call that may use several cores with a result that does not
// depend on how many: the rank-2k update is the library's own threaded call;
// the product with B11 is a general product through the fixed-piece splitter;
// the triangular solves are cut into pieces of rows or columns fixed by the
// extents, each solved whole on one thread. The halves are fixed by n alone,
// and orders up to a few hundred are LAPACK's reduction on one thread, so the
// bytes are the same at any thread count and load. The interruption check
// runs between the stages.
namespace telka::linp {

// A := L^-1 A L^-T on A's lower triangle; A's upper triangle is overwritten
// (it holds L21 B11 transposed while the trailing half is reduced). L must be
// nonsingular.
void inplace_recursive_congruence(n_array_view<double, 2> a, n_array_view<double const, 2> l);

} // namespace telka::linp
