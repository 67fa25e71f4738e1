#pragma once

#include <type_traits>
#include <utility>

#include "n_array/type/structure.hpp"

namespace telka::lint {

// Lower triangle packed column by column: column j holds rows j to n-1.
// Index of entry (i, j), i >= j.
constexpr long packed_index(long n, long i, long j) noexcept { return i + j * (2 * n - j - 1) / 2; }
constexpr long packed_size(long n) noexcept { return n * (n + 1) / 2; }
// The same order seen as pairs (a, b), a <= b, of n items (the row of a
// packed symmetric block, or of a pair of hyperparameters):
// a n - a (a - 1) / 2 + (b - a).
constexpr long pair_index(long n, long a, long b) noexcept { return packed_index(n, b, a); }

// Strict lower triangle packed column by column. Index of entry (i, j), i > j.
constexpr long strict_packed_index(long n, long i, long j) noexcept { return (i - j - 1) + j * (2 * n - j - 1) / 2; }
constexpr long strict_packed_size(long n) noexcept { return n * (n - 1) / 2; }

// Packed symmetric or lower-triangular matrix of order n.
template <class T, class Structure>
class p_matrix_view {
public:
  using value_type = std::remove_const_t<T>;
  using structure = Structure;

  p_matrix_view() noexcept = default;
  p_matrix_view(T* data, long n) noexcept : data_(data), n_(n) {}
  template <class U>
    requires(std::is_same_v<T, U const> && !std::is_same_v<T, U>)
  p_matrix_view(p_matrix_view<U, Structure> const& other) noexcept : data_(other.data()), n_(other.order()) {}

  T* data() const noexcept { return data_; }
  long order() const noexcept { return n_; }
  long size() const noexcept { return packed_size(n_); }

  // Entry (i, j) of the lower triangle, i >= j; for the symmetric structure
  // any (i, j) reads its lower-triangle mirror.
  T& operator()(long i, long j) const noexcept {
    if constexpr (std::is_same_v<Structure, linb::symmetric_structure>) {
      if (i < j) std::swap(i, j);
    }
    return data_[packed_index(n_, i, j)];
  }

private:
  T* data_ = nullptr;
  long n_ = 0;
};

// Packed symmetric matrix with an implied diagonal (1 or 0) and a stored
// strict lower triangle.
template <class T, class Structure>
class pdx_matrix_view;

template <class T, bast::matrix_diagonal_fill_t fill>
class pdx_matrix_view<T, linb::dx_symmetric_structure<fill>> {
public:
  using value_type = std::remove_const_t<T>;
  using structure = linb::dx_symmetric_structure<fill>;
  static constexpr value_type diagonal = fill == bast::matrix_diagonal_fill_t::unit ? 1 : 0;

  pdx_matrix_view() noexcept = default;
  pdx_matrix_view(T* data, long n) noexcept : data_(data), n_(n) {}
  template <class U>
    requires(std::is_same_v<T, U const> && !std::is_same_v<T, U>)
  pdx_matrix_view(pdx_matrix_view<U, structure> const& other) noexcept : data_(other.data()), n_(other.order()) {}

  T* data() const noexcept { return data_; }
  long order() const noexcept { return n_; }
  long size() const noexcept { return strict_packed_size(n_); }

  // Any entry; the diagonal is the implied fill.
  value_type operator()(long i, long j) const noexcept {
    if (i == j) return diagonal;
    if (i < j) std::swap(i, j);
    return data_[strict_packed_index(n_, i, j)];
  }
  T& stored(long i, long j) const noexcept { return data_[strict_packed_index(n_, i, j)]; }

private:
  T* data_ = nullptr;
  long n_ = 0;
};

// A packed matrix with a pending operation (transpose) that the consuming
// operation applies.
template <class T, class Structure, bast::matrix_operation_t operation>
struct p_operation_matrix_view {
  p_matrix_view<T, Structure> matrix;
};

template <class T, class Structure>
p_operation_matrix_view<T, Structure, bast::matrix_operation_t::transpose> transpose(
    p_matrix_view<T, Structure> const& m) {
  return {m};
}

} // namespace telka::lint
