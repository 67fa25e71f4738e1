#include "linear_algebra/product/full_symmetric.hpp"

#include <algorithm>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/panic.hpp"
#include "math_backend/blas/blas.hpp"
#include "math_backend/lapack/lapack.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::linp {

namespace {

using bast::matrix_diagonal_fill_t;
using bast::matrix_operation_t;
using bast::matrix_side_t;
using bast::uplo_t;

long leading(long n) { return std::max(n, 1L); }

// Columns of width block so that the partner entries read across the
// diagonal stay in cache.
constexpr long block = 64;

// Calls visit(i, j) for every strictly lower entry (i > j) of an n x n
// matrix, block by block, so that each entry's partner (j, i) across the
// diagonal is read while its block is in cache.
template <class Visit>
void for_each_strictly_lower(long n, Visit&& visit) {
  for (long jb = 0; jb < n; jb += block) {
    long j_end = std::min(n, jb + block);
    for (long ib = jb; ib < n; ib += block) {
      long i_end = std::min(n, ib + block);
      for (long j = jb; j < j_end; ++j) {
        for (long i = std::max(ib, j + 1); i < i_end; ++i) visit(i, j);
      }
    }
  }
}

} // namespace

void inplace_inverse_factor_congruence(full_matrix_view a, full_matrix_cview l) {
  long n = a.rows();
  if (n == 0) return;
  if (mbklpk::sygst(1, uplo_t::lower, n, a.data(), leading(n), l.data(), leading(n)) != 0)
    TELKA_PANIC("congruence by an invalid factor");
}

void inplace_inverse_factor_gram(full_matrix_view a) {
  long n = a.rows();
  if (n == 0) return;
  if (mbklpk::trtri(uplo_t::lower, matrix_diagonal_fill_t::stored, n, a.data(), leading(n)) != 0)
    TELKA_PANIC("inverse of a singular factor");
  // Entry (i, j) of the reversed matrix J A J is entry (n-1-i, n-1-j) of A,
  // that is the array read backwards: the lower X becomes the upper J X J,
  // whose U U^T is J (X X^T) J.
  double* begin = a.data();
  double* end = begin + n * n;
  std::reverse(begin, end);
  mbklpk::lauum(uplo_t::upper, n, begin, leading(n));
  std::reverse(begin, end);
}

void inplace_project_both_sides(full_matrix_view a, full_matrix_cview q) {
  long n = a.rows();
  long p = q.columns();
  if (p == 0 || n == 0) return;
  auto scope = make_scoped_allocator();
  auto r = allocate_scoped_array<double, 2>(scope, {n, p});
  auto t = allocate_scoped_array<double, 2>(scope, {p, p});
  mbkbls::symm(matrix_side_t::left, uplo_t::lower, n, p, 1.0, a.data(), leading(n), q.data(), leading(n), 0.0,
               r.data(), leading(n));
  mbkbls::gemm(matrix_operation_t::transpose, matrix_operation_t::none, p, p, n, 1.0, q.data(), leading(n), r.data(),
               leading(n), 0.0, t.data(), leading(p));
  mbkbls::gemm(matrix_operation_t::none, matrix_operation_t::none, n, p, p, -0.5, q.data(), leading(n), t.data(),
               leading(p), 1.0, r.data(), leading(n));
  mbkbls::syr2k(uplo_t::lower, matrix_operation_t::none, n, p, -1.0, q.data(), leading(n), r.data(), leading(n), 1.0,
                a.data(), leading(n));
}

void mirror_lower_triangle(full_matrix_view a) {
  long n = a.rows();
  double* d = a.data();
  for_each_strictly_lower(n, [&](long i, long j) { d[j + i * n] = d[i + j * n]; });
}

void inplace_symmetric_square(full_matrix_view c, full_matrix_cview a) {
  long n = a.rows();
  if (n == 0) return;
  mbkbls::syrk(uplo_t::lower, matrix_operation_t::none, n, n, 1.0, a.data(), leading(n), 0.0, c.data(), leading(n));
}

void inplace_symmetric_product(full_matrix_view c, full_matrix_cview a, full_matrix_cview b) {
  long n = a.rows();
  if (n == 0) return;
  mbkbls::symm(matrix_side_t::left, uplo_t::lower, n, n, 1.0, a.data(), leading(n), b.data(), leading(n), 0.0,
               c.data(), leading(n));
}

double symmetric_trace(full_matrix_cview a) {
  neumaier_sum s;
  for (long j = 0; j < a.rows(); ++j) s.add(a(j, j));
  return s.result();
}

double symmetric_trace_product(full_matrix_cview a, full_matrix_cview b) {
  return symmetric_trace_products<1>(a, {b})[0];
}

// The strictly lower entries pair with the upper ones across the diagonal,
// visited block by block.
double symmetric_general_trace_product(full_matrix_cview s, full_matrix_cview m) {
  long n = s.rows();
  double const* ds = s.data();
  double const* dm = m.data();
  neumaier_sum diagonal, strict;
  for (long j = 0; j < n; ++j) diagonal.add(ds[j + j * n] * dm[j + j * n]);
  for_each_strictly_lower(n, [&](long i, long j) { strict.add(ds[i + j * n] * (dm[i + j * n] + dm[j + i * n])); });
  return diagonal.result() + strict.result();
}

double general_trace_square(full_matrix_cview m) {
  long n = m.rows();
  double const* dm = m.data();
  neumaier_sum diagonal, strict;
  for (long j = 0; j < n; ++j) diagonal.add(dm[j + j * n] * dm[j + j * n]);
  for_each_strictly_lower(n, [&](long i, long j) { strict.add(dm[i + j * n] * dm[j + i * n]); });
  return diagonal.result() + 2.0 * strict.result();
}

} // namespace telka::linp
