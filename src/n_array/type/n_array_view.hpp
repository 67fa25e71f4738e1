#pragma once

#include <cstddef>
#include <type_traits>

#include "math_backend/narrow_dimension.hpp"
#include "n_array/type/structure.hpp"

namespace telka {

template <class T, int N, class Structure = narb::general_structure>
class n_array_subview;

namespace detail {
// Storage index of an element of a symmetric matrix: the lower triangle.
inline void to_lower(long& i, long& j) {
  if (i < j) {
    long t = i;
    i = j;
    j = t;
  }
}
} // namespace detail

// Contiguous non-owning view in column-major order. Copying a view copies the
// reference; assigning an expression to a view writes its elements (use
// assign() to copy the elements of another view of the same type).
template <class T, int N, class Structure = narb::general_structure>
class n_array_view {
  static_assert(N >= 1 && N <= 3);

public:
  using value_type = std::remove_const_t<T>;
  using element_type = T;
  using structure = Structure;
  static constexpr int rank = N;
  static constexpr bool contiguous = true;

  constexpr n_array_view() noexcept : data_(nullptr), extent_{} {}
  n_array_view(T* data, shape<N> const& extent) noexcept : data_(data), extent_(extent) {}
  // constexpr so that views of constant tables are set without running code.
  constexpr n_array_view(T* data, long n) noexcept
    requires(N == 1)
      : data_(data), extent_{n} {}
  n_array_view(T* data, long rows, long columns) noexcept
    requires(N == 2)
      : data_(data), extent_{rows, columns} {}
  n_array_view(T* data, long e0, long e1, long e2) noexcept
    requires(N == 3)
      : data_(data), extent_{e0, e1, e2} {}

  // A view of mutable elements converts to a view of constant ones.
  template <class U>
    requires(std::is_same_v<T, U const> && !std::is_same_v<T, U>)
  n_array_view(n_array_view<U, N, Structure> const& other) noexcept : data_(other.data()), extent_(other.extents()) {}

  T* data() const noexcept { return data_; }
  shape<N> const& extents() const noexcept { return extent_; }
  long extent(int k = 0) const noexcept { return extent_[k]; }
  long size() const noexcept { return element_count<N>(extent_); }
  bool empty() const noexcept { return size() == 0; }
  long rows() const noexcept
    requires(N == 2)
  { return extent_[0]; }
  long columns() const noexcept
    requires(N == 2)
  { return extent_[1]; }
  long stride(int k) const noexcept {
    long s = 1;
    for (int m = 0; m < k; ++m) s *= extent_[m];
    return s;
  }
  // Leading dimension for the math library.
  long leading_dimension() const noexcept
    requires(N == 2)
  { return mbk::leading_dimension(extent_[0]); }

  T* begin() const noexcept { return data_; }
  T* end() const noexcept { return data_ + size(); }

  T& operator[](long k) const noexcept { return data_[k]; }
  T& operator()(long i) const noexcept
    requires(N == 1)
  { return data_[i]; }
  T& operator()(long i, long j) const noexcept
    requires(N == 2)
  {
    if constexpr (narb::is_symmetric_v<Structure>) detail::to_lower(i, j);
    return data_[i + j * extent_[0]];
  }
  T& operator()(long i, long j, long k) const noexcept
    requires(N == 3)
  { return data_[i + extent_[0] * (j + extent_[1] * k)]; }

  // Slices of a 1-D view.
  n_array_view<T, 1> segment(long start, long n) const noexcept
    requires(N == 1)
  { return {data_ + start, n}; }
  n_array_view<T, 1> head(long n) const noexcept
    requires(N == 1)
  { return {data_, n}; }

  // Slices of a 2-D view.
  n_array_view<T, 1> column(long j) const noexcept
    requires(N == 2)
  { return {data_ + j * extent_[0], extent_[0]}; }
  n_array_subview<T, 1> row(long i) const noexcept
    requires(N == 2);
  n_array_view<T, 2> columns(long first, long n) const noexcept
    requires(N == 2)
  { return {data_ + first * extent_[0], extent_[0], n}; }
  n_array_subview<T, 2> block(long row0, long column0, long rows, long columns) const noexcept
    requires(N == 2);
  // Leading n x n block, keeping the structure (a leading block of a
  // symmetric matrix is symmetric).
  n_array_subview<T, 2, Structure> leading(long n) const noexcept
    requires(N == 2);
  // The matrix of a 3-D array at last index k.
  n_array_view<T, 2> slice(long k) const noexcept
    requires(N == 3)
  { return {data_ + k * extent_[0] * extent_[1], extent_[0], extent_[1]}; }
  // The same storage under another structure.
  template <class S>
  n_array_view<T, N, S> as() const noexcept { return {data_, extent_}; }
  // The storage as one flat vector.
  n_array_view<T, 1> flat() const noexcept { return {data_, size()}; }

  template <class E>
  n_array_view const& assign(E const& source) const;
  // Writes the elements of an expression, another view or a scalar. A view
  // of constant elements cannot be written, so there any view it converts
  // from rebinds it, as one of its own type does.
  template <class E>
    requires(!std::is_same_v<std::remove_cvref_t<E>, n_array_view> && !std::is_const_v<T>)
  n_array_view const& operator=(E const& source) const { return assign(source); }
  n_array_view& operator=(n_array_view const&) = default;
  n_array_view(n_array_view const&) = default;

private:
  T* data_;
  shape<N> extent_;
};

// Strided non-owning view: element (i, j) at i * stride0 + j * stride1.
template <class T, int N, class Structure>
class n_array_subview {
  static_assert(N >= 1 && N <= 3);

public:
  using value_type = std::remove_const_t<T>;
  using element_type = T;
  using structure = Structure;
  static constexpr int rank = N;
  static constexpr bool contiguous = false;

  n_array_subview() noexcept : data_(nullptr), extent_{}, stride_{} {}
  n_array_subview(T* data, shape<N> const& extent, shape<N> const& stride) noexcept
      : data_(data), extent_(extent), stride_(stride) {}
  n_array_subview(T* data, long n, long stride) noexcept
    requires(N == 1)
      : data_(data), extent_{n}, stride_{stride} {}
  // A contiguous view is a subview with its natural strides.
  template <class U>
    requires(std::is_same_v<T, U> || std::is_same_v<T, U const>)
  n_array_subview(n_array_view<U, N, Structure> const& v) noexcept : data_(v.data()), extent_(v.extents()) {
    for (int k = 0; k < N; ++k) stride_[k] = v.stride(k);
  }
  template <class U>
    requires(std::is_same_v<T, U const> && !std::is_same_v<T, U>)
  n_array_subview(n_array_subview<U, N, Structure> const& other) noexcept
      : data_(other.data()), extent_(other.extents()), stride_(other.strides()) {}

  T* data() const noexcept { return data_; }
  shape<N> const& extents() const noexcept { return extent_; }
  shape<N> const& strides() const noexcept { return stride_; }
  long extent(int k = 0) const noexcept { return extent_[k]; }
  long stride(int k) const noexcept { return stride_[k]; }
  long size() const noexcept { return element_count<N>(extent_); }
  bool empty() const noexcept { return size() == 0; }
  long rows() const noexcept
    requires(N == 2)
  { return extent_[0]; }
  long columns() const noexcept
    requires(N == 2)
  { return extent_[1]; }
  long leading_dimension() const noexcept
    requires(N == 2)
  { return mbk::leading_dimension(stride_[1]); }

  T& operator()(long i) const noexcept
    requires(N == 1)
  { return data_[i * stride_[0]]; }
  T& operator()(long i, long j) const noexcept
    requires(N == 2)
  {
    if constexpr (narb::is_symmetric_v<Structure>) detail::to_lower(i, j);
    return data_[i * stride_[0] + j * stride_[1]];
  }
  T& operator()(long i, long j, long k) const noexcept
    requires(N == 3)
  { return data_[i * stride_[0] + j * stride_[1] + k * stride_[2]]; }

  n_array_subview<T, 1> segment(long start, long n) const noexcept
    requires(N == 1)
  { return {data_ + start * stride_[0], n, stride_[0]}; }
  n_array_subview<T, 1> head(long n) const noexcept
    requires(N == 1)
  { return {data_, n, stride_[0]}; }

  n_array_subview<T, 1> column(long j) const noexcept
    requires(N == 2)
  { return {data_ + j * stride_[1], extent_[0], stride_[0]}; }
  n_array_subview<T, 1> row(long i) const noexcept
    requires(N == 2)
  { return {data_ + i * stride_[0], extent_[1], stride_[1]}; }
  n_array_subview<T, 2> columns(long first, long n) const noexcept
    requires(N == 2)
  { return {data_ + first * stride_[1], {extent_[0], n}, stride_}; }
  n_array_subview<T, 2> block(long row0, long column0, long rows, long columns) const noexcept
    requires(N == 2)
  { return {data_ + row0 * stride_[0] + column0 * stride_[1], {rows, columns}, stride_}; }
  n_array_subview<T, 2, Structure> leading(long n) const noexcept
    requires(N == 2)
  { return {data_, {n, n}, stride_}; }
  template <class S>
  n_array_subview<T, N, S> as() const noexcept { return {data_, extent_, stride_}; }

  template <class E>
  n_array_subview const& assign(E const& source) const;
  template <class E>
    requires(!std::is_same_v<std::remove_cvref_t<E>, n_array_subview> && !std::is_const_v<T>)
  n_array_subview const& operator=(E const& source) const { return assign(source); }
  n_array_subview& operator=(n_array_subview const&) = default;
  n_array_subview(n_array_subview const&) = default;

private:
  T* data_;
  shape<N> extent_;
  shape<N> stride_;
};

template <class T, int N, class Structure>
n_array_subview<T, 1> n_array_view<T, N, Structure>::row(long i) const noexcept
  requires(N == 2)
{
  return {data_ + i, extent_[1], extent_[0]};
}

template <class T, int N, class Structure>
n_array_subview<T, 2> n_array_view<T, N, Structure>::block(long row0, long column0, long rows,
                                                           long columns) const noexcept
  requires(N == 2)
{
  return {data_ + row0 + column0 * extent_[0], {rows, columns}, {1, extent_[0]}};
}

template <class T, int N, class Structure>
n_array_subview<T, 2, Structure> n_array_view<T, N, Structure>::leading(long n) const noexcept
  requires(N == 2)
{
  return {data_, {n, n}, {1, extent_[0]}};
}

// A reference to another array's storage; the operand type of are_equal.
template <class T, int N, class Structure = narb::general_structure>
using n_array_ref = n_array_view<T, N, Structure>;

template <class T>
using vector_view = n_array_view<T, 1>;
template <class T>
using matrix_view = n_array_view<T, 2>;
template <class T>
using symmetric_matrix_view = n_array_view<T, 2, linb::symmetric_structure>;

} // namespace telka
