#pragma once

#include <cstring>
#include <memory_resource>
#include <new>
#include <type_traits>
#include <utility>

#include "base/system/panic.hpp"
#include "n_array/type/n_array_view.hpp"
#include "n_array/expression/execute.hpp"

namespace telka {

inline constexpr std::size_t n_array_alignment = 64;

// Owning n-dimensional array on a polymorphic memory resource. Buffers are
// 64-byte aligned, hold exactly the requested count when (re)allocated and
// never shrink. No buffer is ever allocated for zero elements.
template <class T, int N, class Structure = narb::general_structure>
class n_array {
  static_assert(N >= 1 && N <= 3);
  static_assert(std::is_trivially_copyable_v<T>);

public:
  using value_type = T;
  using element_type = T;
  using structure = Structure;
  using view_type = n_array_view<T, N, Structure>;
  using const_view_type = n_array_view<T const, N, Structure>;
  static constexpr int rank = N;
  static constexpr bool contiguous = true;

  n_array() noexcept : n_array(std::pmr::get_default_resource()) {}
  explicit n_array(std::pmr::memory_resource* resource) noexcept : resource_(resource) {}
  explicit n_array(shape<N> const& extent, std::pmr::memory_resource* resource = std::pmr::get_default_resource())
      : resource_(resource) {
    resize(extent);
  }
  n_array(shape<N> const& extent, T fill, std::pmr::memory_resource* resource = std::pmr::get_default_resource())
      : resource_(resource) {
    resize(extent);
    std::fill(data_, data_ + size(), fill);
  }
  explicit n_array(long n, std::pmr::memory_resource* resource = std::pmr::get_default_resource())
    requires(N == 1)
      : n_array(shape<1>{n}, resource) {}
  n_array(long rows, long columns, std::pmr::memory_resource* resource = std::pmr::get_default_resource())
    requires(N == 2)
      : n_array(shape<2>{rows, columns}, resource) {}
  n_array(std::initializer_list<T> values, std::pmr::memory_resource* resource = std::pmr::get_default_resource())
    requires(N == 1)
      : resource_(resource) {
    copy_assign(values.begin(), shape<1>{static_cast<long>(values.size())});
  }

  // Copy onto a given resource (the source's resource by default).
  n_array(n_array const& other) : n_array(other, other.resource_) {}
  n_array(n_array const& other, std::pmr::memory_resource* resource) : resource_(resource) {
    extent_ = other.extent_;
    long n = other.size();
    if (n > 0) {
      allocate_exact(n);
      std::memcpy(data_, other.data_, sizeof(T) * n);
    }
  }
  template <class V>
    requires(std::is_same_v<std::remove_const_t<typename V::element_type>, T> && V::rank == N)
  explicit n_array(V const& source, std::pmr::memory_resource* resource = std::pmr::get_default_resource())
      : resource_(resource) {
    assign(source);
  }

  n_array(n_array&& other) noexcept
      : data_(other.data_), extent_(other.extent_), resource_(other.resource_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.extent_ = {};
    other.capacity_ = 0;
  }

  n_array& operator=(n_array const& other) {
    if (this != &other) copy_assign(other.data_, other.extent_);
    return *this;
  }
  n_array& operator=(n_array&& other) {
    move_assign(other);
    return *this;
  }
  // Assignment from a view, subview or expression of the same rank: resize
  // to its shape and evaluate it element by element.
  template <class E>
    requires(!std::is_same_v<std::remove_cvref_t<E>, n_array>)
  n_array& operator=(E const& source) {
    return assign(source);
  }
  template <class E>
  n_array& assign(E const& source);

  ~n_array() { release(); }

  // Accessors.
  T* data() noexcept { return data_; }
  T const* data() const noexcept { return data_; }
  shape<N> const& extents() const noexcept { return extent_; }
  long extent(int k = 0) const noexcept { return extent_[k]; }
  long size() const noexcept { return element_count<N>(extent_); }
  bool empty() const noexcept { return size() == 0; }
  long capacity() const noexcept { return capacity_; }
  std::pmr::memory_resource* resource() const noexcept { return resource_; }
  long rows() const noexcept
    requires(N == 2)
  { return extent_[0]; }
  long columns() const noexcept
    requires(N == 2)
  { return extent_[1]; }

  T& operator[](long k) noexcept { return data_[k]; }
  T const& operator[](long k) const noexcept { return data_[k]; }
  T& operator()(long i) noexcept
    requires(N == 1)
  { return data_[i]; }
  T const& operator()(long i) const noexcept
    requires(N == 1)
  { return data_[i]; }
  T& operator()(long i, long j) noexcept
    requires(N == 2)
  { return view()(i, j); }
  T const& operator()(long i, long j) const noexcept
    requires(N == 2)
  { return view()(i, j); }
  T& operator()(long i, long j, long k) noexcept
    requires(N == 3)
  { return view()(i, j, k); }
  T const& operator()(long i, long j, long k) const noexcept
    requires(N == 3)
  { return view()(i, j, k); }

  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size(); }
  T const* begin() const noexcept { return data_; }
  T const* end() const noexcept { return data_ + size(); }

  view_type view() noexcept { return {data_, extent_}; }
  const_view_type view() const noexcept { return {data_, extent_}; }
  const_view_type cview() const noexcept { return {data_, extent_}; }
  operator view_type() noexcept { return view(); }
  operator const_view_type() const noexcept { return view(); }
  operator n_array_subview<T, N, Structure>() noexcept { return view(); }
  operator n_array_subview<T const, N, Structure>() const noexcept { return view(); }
  template <class S>
  n_array_view<T, N, S> as() noexcept { return {data_, extent_}; }
  template <class S>
  n_array_view<T const, N, S> as() const noexcept { return {data_, extent_}; }

  // Resize to a shape; the contents are unspecified afterwards.
  void resize(shape<N> const& extent) {
    long n = element_count<N>(extent);
    if (capacity_ < n) {
      release();
      extent_ = {};
      allocate_exact(n);
    }
    extent_ = extent;
  }
  void resize(long n)
    requires(N == 1)
  { resize(shape<1>{n}); }
  void resize(long rows, long columns)
    requires(N == 2)
  { resize(shape<2>{rows, columns}); }

  // Resize, then copy the elements in storage order (for the symmetric
  // structure the lower triangle only, column by column).
  void copy_assign(T const* source, shape<N> const& extent) {
    if constexpr (narb::is_symmetric_v<Structure>) {
      if (extent[0] != extent[1]) TELKA_PANIC("shape must be equal dimensional");
      resize(extent);
      long n = extent[0];
      for (long j = 0; j < n; ++j) std::memmove(data_ + j + j * n, source + j + j * n, sizeof(T) * (n - j));
    } else {
      resize(extent);
      long n = size();
      if (n > 0) std::memmove(data_, source, sizeof(T) * n);
    }
  }

  void move_assign(n_array& other) {
    if (data_ == other.data_ && data_ != nullptr) return;
    if (this == &other) return;
    if (resource_ == other.resource_ || resource_->is_equal(*other.resource_)) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      extent_ = std::exchange(other.extent_, shape<N>{});
      capacity_ = std::exchange(other.capacity_, 0);
    } else {
      copy_assign(other.data_, other.extent_);
    }
  }

  // The slicing operations of views.
  n_array_view<T, 1> column(long j) noexcept
    requires(N == 2)
  { return view().column(j); }
  n_array_view<T const, 1> column(long j) const noexcept
    requires(N == 2)
  { return view().column(j); }
  n_array_view<T, 1> head(long n) noexcept
    requires(N == 1)
  { return view().head(n); }
  n_array_view<T const, 1> head(long n) const noexcept
    requires(N == 1)
  { return view().head(n); }

private:
  void allocate_exact(long n) {
    if (n <= 0) return;
    if (static_cast<unsigned long>(n) > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    data_ = static_cast<T*>(resource_->allocate(sizeof(T) * n, n_array_alignment));
    capacity_ = n;
  }
  void release() noexcept {
    if (data_ != nullptr) resource_->deallocate(data_, sizeof(T) * capacity_, n_array_alignment);
    data_ = nullptr;
    capacity_ = 0;
  }

  T* data_ = nullptr;
  shape<N> extent_{};
  std::pmr::memory_resource* resource_;
  long capacity_ = 0;
};

template <class T>
using vector = n_array<T, 1>;
template <class T>
using matrix = n_array<T, 2>;
template <class T>
using symmetric_matrix = n_array<T, 2, linb::symmetric_structure>;

} // namespace telka

namespace telka {

template <class T, int N, class S>
template <class E>
n_array<T, N, S>& n_array<T, N, S>::assign(E const& source) {
  if constexpr (scalar_operand<E>) {
    execute(basf::equals_functor{}, view(), source);
  } else {
    using D = std::remove_cvref_t<E>;
    static_assert(D::rank == N, "assignment between different ranks");
    shape<N> extent = source.extents();
    if constexpr (narb::is_symmetric_v<S>) {
      if (extent[0] != extent[1]) TELKA_PANIC("shape must be equal dimensional");
    }
    long n = element_count<N>(extent);
    if (capacity_ < n) {
      // Evaluate into a new buffer first: the source may read this array.
      n_array fresh(extent, resource_);
      fresh.assign(source);
      move_assign(fresh);
      return *this;
    }
    extent_ = extent;
    if constexpr (std::is_same_v<typename D::structure, S>) {
      execute(basf::equals_functor{}, view(), source);
    } else {
      static_assert(N == 2, "structures differ only for matrices");
      auto src = detail::as_operand(source);
      auto d = view();
      constexpr bool lower_only = narb::is_symmetric_v<S>;
      for (long j = 0; j < extent[1]; ++j)
        for (long i = lower_only ? j : 0; i < extent[0]; ++i) d.data()[i + j * extent[0]] = src(i, j);
    }
  }
  return *this;
}

} // namespace telka
