#pragma once

#include <cstdint>

#include "base/type/matrix_enums.hpp"

// Kernels on packed symmetric matrices of order n: lower triangles packed by
// columns, column j holding rows j to n-1, n(n+1)/2 entries. Each unpacks its
// operands into scratch from the thread's scoped memory, makes one level-3
// BLAS call and packs the result back, which is far faster than packed
// level-2 loops.
namespace telka::mbkcst {

// beta exactly 0: the lower triangle of the n x n source (leading dimension
// ld) replaces the packed destination, whatever it held. Otherwise each packed
// entry becomes beta times itself plus the source's entry.
void lower_triangular_pack(double* destination, std::int64_t n, double const* source, std::int64_t ld,
                           double beta);

// C = beta C + alpha A A, all packed.
void pdx_symmetric_square(double* c, std::int64_t n, double alpha, double const* a, double beta);

// C = alpha A B + beta C for packed symmetric A and B into the general n x n
// C (leading dimension ldc). With b_fill stored B holds its diagonal; with
// unit or zero only its strict lower triangle is stored (n(n-1)/2 entries)
// and the diagonal is that constant.
void inplace_pdx_symmetric2_product(double* c, std::int64_t ldc, std::int64_t n, double alpha, double const* a,
                                    double const* b, bast::matrix_diagonal_fill_t b_fill, double beta);

// C = beta C + the lower triangle of alpha A B, all packed.
void pdx_symmetric3_rank_update(double* c, std::int64_t n, double alpha, double const* a, double const* b,
                                double beta);

// C = beta C + the lower triangle of alpha A X^T for packed A and C and the
// general n x n X (leading dimension ldx).
void pdx_symmetric2_rank_update(double* c, std::int64_t n, double alpha, double const* a, double const* x,
                                std::int64_t ldx, double beta);

// C = beta C + alpha (A B^T + B A^T) for packed A and C and the general n x n
// B (leading dimension ldb).
void pdx_symmetric2_rank2_update(double* c, std::int64_t n, double alpha, double const* a, double const* b,
                                 std::int64_t ldb, double beta);

// C = beta C + alpha (A B + B A), all packed.
void pdx_symmetric3_rank2_update(double* c, std::int64_t n, double alpha, double const* a, double const* b,
                                 double beta);

} // namespace telka::mbkcst
