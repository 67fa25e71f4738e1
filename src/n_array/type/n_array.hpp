#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory_resource>
#include <new>
#include <type_traits>
#include <utility>

#include "base/memory/huge_page_advice.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "base/system/panic.hpp"
#include "n_array/type/n_array_view.hpp"
#include "n_array/expression/execute.hpp"

namespace telka {

inline constexpr std::size_t n_array_alignment = array_alignment;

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
  // A braced shape with a resource or a fill, as in n_array({m, n}, &scope),
  // binds here: converting the braces to an array reference is a better
  // match than building a temporary array from them.
  explicit n_array(long const (&extent)[N], std::pmr::memory_resource* resource = std::pmr::get_default_resource())
    requires(N >= 2)
      : n_array(to_shape(extent), resource) {}
  n_array(long const (&extent)[N], T fill, std::pmr::memory_resource* resource = std::pmr::get_default_resource())
    requires(N >= 2)
      : n_array(to_shape(extent), fill, resource) {}
  // The elements of a vector, on the default resource. (With a resource
  // argument a braced list would read as a shape: n_array({n}, &scope).)
  n_array(std::initializer_list<T> values)
    requires(N == 1)
      : resource_(std::pmr::get_default_resource()) {
    copy_assign(values.begin(), shape<1>{static_cast<long>(values.size())});
  }

  // A plain copy lives on the default resource, as std::pmr containers do: a
  // copy of scratch memory must not be tied to the scope of its source.
  n_array(n_array const& other) : n_array(other, std::pmr::get_default_resource()) {}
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

  // Resize to a shape; the contents are unspecified afterwards. When the
  // buffer must grow and the allocation fails, the array is left empty.
  void resize(shape<N> const& extent) {
    long n = checked_count(extent);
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
  static shape<N> to_shape(long const (&extent)[N]) {
    shape<N> s;
    for (int k = 0; k < N; ++k) s[k] = extent[k];
    return s;
  }

  // The element count of a shape, after the checks every shape of an owner
  // passes: no negative extent, a square symmetric matrix, a count whose
  // byte size fits in memory.
  static long checked_count(shape<N> const& extent) {
    long n = 1;
    bool overflow = false;
    for (long e : extent) {
      if (e < 0) TELKA_PANIC("negative array extent");
      overflow = __builtin_mul_overflow(n, e, &n) || overflow;
    }
    if constexpr (narb::is_symmetric_v<Structure>) {
      if (extent[0] != extent[1]) TELKA_PANIC("shape must be equal dimensional");
    }
    if (overflow) throw std::bad_alloc();
    return n;
  }

  // Writes the elements of an array, view or expression of the same shape.
  // Between structures only matrices are copied: a symmetric destination
  // takes the lower triangle, any other reads the source through its
  // structure.
  template <class E>
  static void write_elements(view_type destination, E const& source);

  void allocate_exact(long n) {
    if (n <= 0) return;
    // No object is larger than PTRDIFF_MAX bytes; a larger request must fail
    // here, since some allocators round a size near SIZE_MAX up to zero.
    if (static_cast<unsigned long>(n) > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T)) throw std::bad_alloc();
    data_ = static_cast<T*>(resource_->allocate(sizeof(T) * n, n_array_alignment));
    capacity_ = n;
    // Arrays of megabytes are filled anew for every request; huge pages
    // spare them most page faults and translation misses.
    advise_huge_pages(data_, sizeof(T) * static_cast<std::size_t>(n));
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
void n_array<T, N, S>::write_elements(view_type destination, E const& source) {
  using D = std::remove_cvref_t<E>;
  if constexpr (std::is_same_v<typename D::structure, S>) {
    execute(basf::equals_functor{}, destination, source);
  } else {
    static_assert(N == 2, "structures differ only for matrices");
    auto src = detail::as_operand(source);
    long m = destination.extent(0), n = destination.extent(1);
    constexpr bool lower_only = narb::is_symmetric_v<S>;
    for (long j = 0; j < n; ++j)
      for (long i = lower_only ? j : 0; i < m; ++i) destination.data()[i + j * m] = src(i, j);
  }
}

template <class T, int N, class S>
template <class E>
n_array<T, N, S>& n_array<T, N, S>::assign(E const& source) {
  if constexpr (scalar_operand<E>) {
    execute(basf::equals_functor{}, view(), source);
  } else {
    using D = std::remove_cvref_t<E>;
    static_assert(D::rank == N, "assignment between different ranks");
    shape<N> extent = source.extents();
    long n = checked_count(extent);
    if (capacity_ < n) {
      // A new buffer of exactly n elements; the old one goes afterwards.
      n_array fresh(extent, resource_);
      write_elements(fresh.view(), source);
      move_assign(fresh);
    } else if (detail::reads_transposed_from(source, reinterpret_cast<std::uintptr_t>(data_),
                                             reinterpret_cast<std::uintptr_t>(data_ + capacity_))) {
      // A transpose of this array's own elements: writing in place would
      // overwrite elements not read yet, so the result goes to scratch first.
      auto scope = make_scoped_allocator();
      n_array scratch(extent, &scope);
      write_elements(scratch.view(), source);
      copy_assign(scratch.data(), extent);
    } else {
      extent_ = extent;
      write_elements(view(), source);
    }
  }
  return *this;
}

} // namespace telka
