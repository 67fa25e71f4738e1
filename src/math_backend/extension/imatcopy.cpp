#include "math_backend/extension/imatcopy.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/memory/scoped_allocator.hpp"
#include "math_backend/parameter_error.hpp"

namespace telka::mbkext {

namespace {

using bast::matrix_operation_t;

// Moves column j from offset j * from_ld to j * to_ld, scaling it. Columns
// move towards the start of the buffer when the leading dimension shrinks and
// towards its end when it grows; going through them in that order (and
// through each column in the same direction) never overwrites an element
// before it has been read.
template <class T>
void change_leading_dimension(T* data, std::int64_t rows, std::int64_t columns, std::int64_t from_ld,
                              std::int64_t to_ld, T alpha) {
  if (from_ld >= to_ld) {
    for (std::int64_t j = 0; j < columns; ++j) {
      T* from = data + j * from_ld;
      T* to = data + j * to_ld;
      for (std::int64_t i = 0; i < rows; ++i) to[i] = alpha * from[i];
    }
  } else {
    for (std::int64_t j = columns - 1; j >= 0; --j) {
      T* from = data + j * from_ld;
      T* to = data + j * to_ld;
      for (std::int64_t i = rows - 1; i >= 0; --i) to[i] = alpha * from[i];
    }
  }
}

// Square matrix, one leading dimension: swap across the diagonal.
template <class T>
void transpose_square(T* data, std::int64_t n, std::int64_t ld, T alpha) {
  for (std::int64_t j = 0; j < n; ++j) {
    data[j + j * ld] *= alpha;
    for (std::int64_t i = j + 1; i < n; ++i) {
      T lower = data[i + j * ld];
      data[i + j * ld] = alpha * data[j + i * ld];
      data[j + i * ld] = alpha * lower;
    }
  }
}

// Contiguous rows x columns matrix to its contiguous transpose. The element
// at position p (p = i + j rows) goes to position j + i columns, that is
// p columns mod (rows columns - 1); each cycle of that permutation is followed
// once, a bit per position recording what has been moved.
template <class T>
void transpose_contiguous(T* data, std::int64_t rows, std::int64_t columns, T alpha) {
  std::int64_t size = rows * columns;
  if (size <= 1) {
    if (size == 1) data[0] *= alpha;
    return;
  }
  std::int64_t last = size - 1;
  auto scope = make_scoped_allocator();
  std::size_t words = static_cast<std::size_t>((size + 63) / 64);
  auto* moved = static_cast<std::uint64_t*>(scope.allocate(words * sizeof(std::uint64_t), alignof(std::uint64_t)));
  std::memset(moved, 0, words * sizeof(std::uint64_t));
  auto is_moved = [moved](std::int64_t p) { return (moved[p >> 6] >> (p & 63)) & 1u; };
  auto mark = [moved](std::int64_t p) { moved[p >> 6] |= std::uint64_t(1) << (p & 63); };
  auto destination = [columns, last](std::int64_t p) {
    return static_cast<std::int64_t>((static_cast<unsigned __int128>(p) * columns) % last);
  };
  data[0] *= alpha;
  data[last] *= alpha;
  for (std::int64_t start = 1; start < last; ++start) {
    if (is_moved(start)) continue;
    T carried = data[start];
    std::int64_t p = start;
    do {
      std::int64_t q = destination(p);
      std::swap(carried, data[q]);
      data[q] *= alpha;
      mark(q);
      p = q;
    } while (p != start);
  }
}

template <class T>
void imatcopy_impl(char const* name, matrix_operation_t op, std::int64_t rows, std::int64_t columns, T alpha,
                   T* data, std::int64_t lda, std::int64_t ldb) {
  bool transposed = op == matrix_operation_t::transpose || op == matrix_operation_t::conjugate_transpose;
  int invalid = 0;
  if (!transposed && op != matrix_operation_t::none) invalid = 1;
  else if (rows < 0) invalid = 2;
  else if (columns < 0) invalid = 3;
  else if (lda < std::max<std::int64_t>(1, rows)) invalid = 6;
  else if (ldb < std::max<std::int64_t>(1, transposed ? columns : rows)) invalid = 7;
  if (invalid != 0) {
    mbk::report_parameter_error(name, invalid);
    return;
  }
  if (rows == 0 || columns == 0) return;
  if (!transposed) {
    change_leading_dimension(data, rows, columns, lda, ldb, alpha);
    return;
  }
  if (rows == columns && lda == ldb) {
    transpose_square(data, rows, lda, alpha);
    return;
  }
  // Compact to leading dimension rows, transpose the contiguous block, then
  // spread the columns rows of the result to the new leading dimension.
  change_leading_dimension(data, rows, columns, lda, rows, T(1));
  transpose_contiguous(data, rows, columns, alpha);
  change_leading_dimension(data, columns, rows, columns, ldb, T(1));
}

} // namespace

void imatcopy(matrix_operation_t op, std::int64_t rows, std::int64_t columns, float alpha, float* data,
              std::int64_t lda, std::int64_t ldb) {
  imatcopy_impl("SIMATCOPY", op, rows, columns, alpha, data, lda, ldb);
}

void imatcopy(matrix_operation_t op, std::int64_t rows, std::int64_t columns, double alpha, double* data,
              std::int64_t lda, std::int64_t ldb) {
  imatcopy_impl("DIMATCOPY", op, rows, columns, alpha, data, lda, ldb);
}

} // namespace telka::mbkext
