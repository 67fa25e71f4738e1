/*
 * Expands packed lower triangles into n x n scratch squares so that one level-3 BLAS call can do
 * the arithmetic, then folds the result into the destination. Where the destination is packed, a
 * shared template unpacks the operands, runs the BLAS call given as a lambda, and applies beta
 * while packing. The product into a general C skips that last step and lets the library apply beta
 * in place. Scratch lives in a scope opened by each call, so no state outlasts it.
 */
#include "math_backend/custom/packed_symmetric_kernels.hpp"

#include "base/memory/scoped_allocator.hpp"
#include "math_backend/blas/blas.hpp"
#include "math_backend/narrow_dimension.hpp"

namespace telka::mbkcst {

namespace {

using bast::matrix_diagonal_fill_t;
using bast::matrix_operation_t;
using bast::matrix_side_t;
using bast::uplo_t;

// The square belongs to the scope passed in, and its contents are not set here.
double* take_square(scoped_allocator& scope, std::int64_t n) {
  return scope.allocate_array<double>(static_cast<std::size_t>(n * n));
}

// Both triangles of the n x n destination from a packed lower triangle.
void unpack_full(double* destination, std::int64_t n, double const* packed) {
  for (std::int64_t j = 0; j < n; ++j) {
    for (std::int64_t i = j; i < n; ++i) {
      // The read pointer just advances: for n = 3 the six entries land at (0,0), (1,0), (2,0),
      // (1,1), (2,1), (2,2), each off-diagonal one also mirrored.
      double v = *packed++;
      destination[i + j * n] = v;
      destination[j + i * n] = v;
    }
  }
}

// Only rows j to n-1 of each column j.
void unpack_lower(double* destination, std::int64_t n, double const* packed) {
  for (std::int64_t j = 0; j < n; ++j) {
    // Entries above the diagonal stay unset, so the result suits only calls told to read the lower
    // triangle.
    for (std::int64_t i = j; i < n; ++i) destination[i + j * n] = *packed++;
  }
}

// Both triangles from a packed strict lower triangle with a constant diagonal.
void unpack_full_strict(double* destination, std::int64_t n, double const* packed, double diagonal) {
  for (std::int64_t j = 0; j < n; ++j) {
    // The diagonal consumes no packed entry: for n = 3 the three stored values go to (1,0), (2,0)
    // and (2,1).
    destination[j + j * n] = diagonal;
    for (std::int64_t i = j + 1; i < n; ++i) {
      double v = *packed++;
      destination[i + j * n] = v;
      destination[j + i * n] = v;
    }
  }
}

} // namespace

void lower_triangular_pack(double* destination, std::int64_t n, double const* source, std::int64_t ld,
                           double beta) {
  for (std::int64_t j = 0; j < n; ++j) {
    double const* column = source + j * ld;
    // Tested apart because 0 times a NaN or infinity is NaN: with beta zero the old destination
    // must not be read at all.
    if (beta == 0.0) {
      for (std::int64_t i = j; i < n; ++i) *destination++ = column[i];
    } else {
      for (std::int64_t i = j; i < n; ++i, ++destination) *destination = beta * *destination + column[i];
    }
  }
}

namespace {

// C := beta C + the lower triangle of a product that one library call forms
// in full: form(full_a, full_b, ld, product) with the packed A, and the
// packed B when given (else full_b is null), unpacked into full squares of
// leading dimension ld, and product a scratch square of the same.
template <class Form>
void pack_library_product(double* c, std::int64_t n, double const* a, double const* packed_b, double beta,
                          Form&& form) {
  auto scope = make_scoped_allocator();
  double* full_a = take_square(scope, n);
  double* full_b = packed_b != nullptr ? take_square(scope, n) : nullptr;
  // Not initialised: the lambdas pass beta 0 to BLAS, which then ignores the old contents, and
  // only the lower triangle is written and later read.
  double* product = take_square(scope, n);
  unpack_full(full_a, n, a);
  if (packed_b != nullptr) unpack_full(full_b, n, packed_b);
  // Unpacking and packing stride by n, so the leading dimension handed over must equal n for every
  // nonempty matrix.
  form(full_a, full_b, mbk::leading_dimension(n), product);
  // c is first written here, after the operands have been read, so it may share storage with them.
  lower_triangular_pack(c, n, product, n, beta);
}

} // namespace

void pdx_symmetric_square(double* c, std::int64_t n, double alpha, double const* a, double beta) {
  pack_library_product(c, n, a, nullptr, beta, [&](double const* full_a, double const*, std::int64_t ld, double* out) {
    // syrk forms A times its transpose, which is A A because the unpacked A is symmetric.
    mbkbls::syrk(uplo_t::lower, matrix_operation_t::none, n, n, alpha, full_a, ld, 0.0, out, ld);
  });
}

void inplace_pdx_symmetric2_product(double* c, std::int64_t ldc, std::int64_t n, double alpha, double const* a,
                                    double const* b, matrix_diagonal_fill_t b_fill, double beta) {
  auto scope = make_scoped_allocator();
  double* lower_a = take_square(scope, n);
  double* full_b = take_square(scope, n);
  unpack_lower(lower_a, n, a);
  if (b_fill == matrix_diagonal_fill_t::stored) {
    unpack_full(full_b, n, b);
  } else {
    // No diagonal is read from b here; any fill other than stored and unit gives zeros.
    unpack_full_strict(full_b, n, b, b_fill == matrix_diagonal_fill_t::unit ? 1.0 : 0.0);
  }
  std::int64_t ld = mbk::leading_dimension(n);
  // symm takes B as a general matrix, hence both its triangles, but reads only the lower one of A.
  // C is full, so beta goes straight to the library.
  mbkbls::symm(matrix_side_t::left, uplo_t::lower, n, n, alpha, lower_a, ld, full_b, ld, beta, c, ldc);
}

void pdx_symmetric3_rank_update(double* c, std::int64_t n, double alpha, double const* a, double const* b,
                                double beta) {
  pack_library_product(c, n, a, b, beta, [&](double const* full_a, double const* full_b, std::int64_t ld, double* out) {
    // A B is generally not symmetric; gemmt computes its lower triangle alone, and the upper one
    // is dropped.
    mbkbls::gemmt(uplo_t::lower, matrix_operation_t::none, matrix_operation_t::none, n, n, alpha, full_a, ld, full_b,
                  ld, 0.0, out, ld);
  });
}

void pdx_symmetric2_rank_update(double* c, std::int64_t n, double alpha, double const* a, double const* x,
                                std::int64_t ldx, double beta) {
  pack_library_product(c, n, a, nullptr, beta, [&](double const* full_a, double const*, std::int64_t ld, double* out) {
    // x is already a full matrix, so it goes to the library unpacked, with its own leading
    // dimension.
    mbkbls::gemmt(uplo_t::lower, matrix_operation_t::none, matrix_operation_t::transpose, n, n, alpha, full_a, ld, x,
                  ldx, 0.0, out, ld);
  });
}

void pdx_symmetric2_rank2_update(double* c, std::int64_t n, double alpha, double const* a, double const* b,
                                 std::int64_t ldb, double beta) {
  pack_library_product(c, n, a, nullptr, beta, [&](double const* full_a, double const*, std::int64_t ld, double* out) {
    mbkbls::syr2k(uplo_t::lower, matrix_operation_t::none, n, n, alpha, full_a, ld, b, ldb, 0.0, out, ld);
  });
}

void pdx_symmetric3_rank2_update(double* c, std::int64_t n, double alpha, double const* a, double const* b,
                                 double beta) {
  pack_library_product(c, n, a, b, beta, [&](double const* full_a, double const* full_b, std::int64_t ld, double* out) {
    // syr2k uses transposes, but B equals its own, so the sum is A B + B A.
    mbkbls::syr2k(uplo_t::lower, matrix_operation_t::none, n, n, alpha, full_a, ld, full_b, ld, 0.0, out, ld);
  });
}

} // namespace telka::mbkcst
