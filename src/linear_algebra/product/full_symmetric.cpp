#include "linear_algebra/product/full_symmetric.hpp"

#include <algorithm>

#include "base/memory/scoped_allocator.hpp"
#include "linear_algebra/product/recursive_congruence.hpp"
#include "linear_algebra/product/recursive_inverse_gram.hpp"
#include "math_backend/blas/blas.hpp"
#include "math_backend/thread_policy.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::linp {

namespace {

using bast::matrix_operation_t;
using bast::matrix_side_t;
using bast::uplo_t;

long leading(long n) { return std::max(n, 1L); }

// A product of n x n matrices is cut into at most this many pieces of
// columns, each at least this wide (a multiple of eight): narrower pieces
// repack the symmetric operand too often to keep one thread's speed.
constexpr long product_piece_count = 16;
constexpr long product_piece_minimum = 256;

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

void inplace_inverse_factor_congruence(full_matrix_view a, full_matrix_cview l) { inplace_recursive_congruence(a, l); }

void inplace_inverse_factor_gram(full_matrix_view a) { inplace_recursive_inverse_gram(a); }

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

void mirror_lower_triangle(n_array_subview<double, 2> a) {
  long n = a.rows();
  long ld = a.stride(1);
  double* d = a.data();
  for_each_strictly_lower(n, [&](long i, long j) { d[j + i * ld] = d[i + j * ld]; });
}

void inplace_symmetric_square(full_matrix_view c, full_matrix_cview a) {
  long n = a.rows();
  if (n == 0) return;
  mbkbls::syrk(uplo_t::lower, matrix_operation_t::none, n, n, 1.0, a.data(), leading(n), 0.0, c.data(), leading(n));
}

void inplace_symmetric_product(full_matrix_view c, full_matrix_cview a, full_matrix_cview b) {
  long n = a.rows();
  if (n == 0) return;
  // The columns of C are independent: pieces of them fixed by n, each one
  // whole product on one thread, give the same bytes at any thread count.
  long count = std::clamp(n / product_piece_minimum, 1L, product_piece_count);
  long width = ((n + count - 1) / count + 7) / 8 * 8;
  count = (n + width - 1) / width;
  mbk::run_pieces(count, mbk::flop_count(n, n, n, 2.0), [&](long piece) {
    long start = piece * width;
    mbkbls::symm(matrix_side_t::left, uplo_t::lower, n, std::min(width, n - start), 1.0, a.data(), leading(n),
                 b.data() + start * n, leading(n), 0.0, c.data() + start * n, leading(n));
  });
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
