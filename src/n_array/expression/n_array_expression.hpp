/*
 * Builds trees of evaluators from array operators and inspects which memory they read. Operators
 * and named functions pass through map, which refuses temporary owners, to map_impl, which turns
 * operands into views, checks their shapes and wraps a map_evaluator together with the extents.
 * Reading an element of the outermost expression calls down the tree to the views and scalars at
 * its leaves. Each node also derives a contiguous flag from its operands, which tells the loops
 * whether one flat index can replace the subscripts.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "n_array/expression/functors.hpp"
#include "n_array/type/n_array_view.hpp"

// Lazy element-wise expressions over arrays and views. An operator only
// records views of its operands and the operation; the work happens when the
// expression is assigned to a destination or reduced. Expressions never hold
// owning arrays, so an expression must not outlive the arrays it reads.
namespace telka {

// The declaration alone is enough for is_owner to recognize the type.
template <class T, int N, class Structure>
class n_array;

// The same scalar for every element (fills, adding a constant).
template <class T>
struct scalar_evaluator {
  using value_type = T;
  // The value is the same at any index, so a scalar never keeps the other operands from using the
  // flat loop.
  static constexpr bool contiguous = true;
  T value;
  T operator[](long) const noexcept { return value; }
  T operator()(long) const noexcept { return value; }
  T operator()(long, long) const noexcept { return value; }
  T operator()(long, long, long) const noexcept { return value; }
};

// Adds to an evaluator what it lacks on its own: the extents, and the structure as a compile-time
// tag that must agree between combined operands. It is itself an operand, so expressions nest.
template <int N, class Structure, class Evaluator, class Policy = no_policy>
class n_array_expression {
public:
  using value_type = typename Evaluator::value_type;
  using structure = Structure;
  using evaluator_type = Evaluator;
  static constexpr int rank = N;
  static constexpr bool contiguous = Evaluator::contiguous;

  n_array_expression(shape<N> const& extent, Evaluator evaluator) : extent_(extent), evaluator_(std::move(evaluator)) {}

  shape<N> const& extents() const noexcept { return extent_; }
  long extent(int k = 0) const noexcept { return extent_[k]; }
  long size() const noexcept { return element_count<N>(extent_); }
  long rows() const noexcept
    requires(N == 2)
  { return extent_[0]; }
  long columns() const noexcept
    requires(N == 2)
  { return extent_[1]; }
  Evaluator const& evaluator() const noexcept { return evaluator_; }

  // Meaningful only when contiguous is true. The body is instantiated on use, so an evaluator
  // without operator[], such as a transpose, can still be wrapped.
  decltype(auto) operator[](long k) const { return evaluator_[k]; }
  decltype(auto) operator()(long i) const
    requires(N == 1)
  { return evaluator_(i); }
  decltype(auto) operator()(long i, long j) const
    requires(N == 2)
  { return evaluator_(i, j); }
  decltype(auto) operator()(long i, long j, long k) const
    requires(N == 3)
  { return evaluator_(i, j, k); }

private:
  shape<N> extent_;
  Evaluator evaluator_;
};

namespace detail {

// These traits match the bare type, so references and const must be stripped before they are
// asked.
template <class T> struct is_view : std::false_type {};
template <class T, int N, class S> struct is_view<n_array_view<T, N, S>> : std::true_type {};
template <class T, int N, class S> struct is_view<n_array_subview<T, N, S>> : std::true_type {};
template <class T> struct is_owner : std::false_type {};
template <class T, int N, class S> struct is_owner<n_array<T, N, S>> : std::true_type {};
template <class T> struct is_expression : std::false_type {};
template <int N, class S, class E, class P> struct is_expression<n_array_expression<N, S, E, P>> : std::true_type {};

} // namespace detail

// Arrays, views and expressions: the operands of element-wise operators.
template <class T>
concept array_operand = detail::is_view<std::remove_cvref_t<T>>::value ||
                        detail::is_owner<std::remove_cvref_t<T>>::value ||
                        detail::is_expression<std::remove_cvref_t<T>>::value;

template <class T>
concept scalar_operand = std::is_arithmetic_v<std::remove_cvref_t<T>>;

namespace bastr {
template <class E>
using value_type = typename std::remove_cvref_t<E>::value_type;
}

namespace detail {

// What an expression keeps of an operand: views stay views, owners become
// views of their elements, expressions are kept by value.
template <class A>
auto as_operand(A const& a) {
  using D = std::remove_cvref_t<A>;
  // Both branches return by value. In (a + b) * c the inner sum is a temporary, and the copy keeps
  // it alive inside the outer expression.
  if constexpr (is_owner<D>::value) return a.view();
  else return a;
}

template <class A>
using operand_t = decltype(as_operand(std::declval<A const&>()));

// Applies F to the values of one or two evaluators.
template <int N, class F, class... E>
struct map_evaluator {
  using value_type = std::remove_cvref_t<std::invoke_result_t<F, typename E::value_type...>>;
  // One operand without flat access makes the whole node use subscripts, because a flat k must
  // name the same element in each operand.
  static constexpr bool contiguous = (E::contiguous && ...);
  F f;
  std::tuple<E...> operands;

  // Nothing is cached: each read evaluates the subtree again. For (a + b) * 2 with a[k] = 3 and
  // b[k] = 4, the inner node yields 7 and the outer one 14.
  value_type operator[](long k) const {
    return std::apply([&](auto const&... e) { return f(e[k]...); }, operands);
  }
  value_type operator()(long i) const {
    return std::apply([&](auto const&... e) { return f(e(i)...); }, operands);
  }
  value_type operator()(long i, long j) const {
    return std::apply([&](auto const&... e) { return f(e(i, j)...); }, operands);
  }
  value_type operator()(long i, long j, long k) const {
    return std::apply([&](auto const&... e) { return f(e(i, j, k)...); }, operands);
  }
};

[[noreturn]] void fail_shape_mismatch();

// Loops over the rank of a alone, so callers must have established equal ranks first; they do so
// with a static_assert.
template <class A, class B>
void check_same_shape(A const& a, B const& b) {
  for (int k = 0; k < std::remove_cvref_t<A>::rank; ++k)
    if (a.extent(k) != b.extent(k)) fail_shape_mismatch();
}

template <class F, class A>
auto map_impl(F f, A const& a) {
  using D = std::remove_cvref_t<A>;
  using E = operand_t<D>;
  return n_array_expression<D::rank, typename D::structure, map_evaluator<D::rank, F, E>>(
      a.extents(), map_evaluator<D::rank, F, E>{f, std::tuple<E>(as_operand(a))});
}

// Three cases: two arrays, array with scalar, scalar with array. The scalar becomes an evaluator
// of the common type, so 0.5 combined with an array of int stays 0.5 and an element 3 times it
// gives 1.5.
template <class F, class A, class B>
auto map_impl(F f, A const& a, B const& b) {
  if constexpr (array_operand<A> && array_operand<B>) {
    using DA = std::remove_cvref_t<A>;
    using DB = std::remove_cvref_t<B>;
    static_assert(DA::rank == DB::rank, "operands of different rank");
    static_assert(std::is_same_v<typename DA::structure, typename DB::structure>,
                  "operands of different structure cannot be combined");
    // Checked while the expression is built, so a mismatch panics at the operator and not later at
    // the assignment. From here on the extents of a stand for both.
    check_same_shape(a, b);
    using EA = operand_t<DA>;
    using EB = operand_t<DB>;
    using M = map_evaluator<DA::rank, F, EA, EB>;
    return n_array_expression<DA::rank, typename DA::structure, M>(a.extents(),
                                                                  M{f, std::tuple<EA, EB>(as_operand(a), as_operand(b))});
  } else if constexpr (array_operand<A>) {
    using DA = std::remove_cvref_t<A>;
    using EA = operand_t<DA>;
    using S = scalar_evaluator<std::common_type_t<bastr::value_type<DA>, B>>;
    using M = map_evaluator<DA::rank, F, EA, S>;
    return n_array_expression<DA::rank, typename DA::structure, M>(a.extents(), M{f, std::tuple<EA, S>(as_operand(a), S{b})});
  } else {
    using DB = std::remove_cvref_t<B>;
    using EB = operand_t<DB>;
    using S = scalar_evaluator<std::common_type_t<A, bastr::value_type<DB>>>;
    using M = map_evaluator<DB::rank, F, S, EB>;
    // The scalar stays the first argument, which matters for - and /: 1 - b with an element 3
    // gives -2, not 2.
    return n_array_expression<DB::rank, typename DB::structure, M>(b.extents(), M{f, std::tuple<S, EB>(S{a}, as_operand(b))});
  }
}

// Expressions keep views of owners: an owner that is about to disappear
// cannot be an operand.
template <class A>
inline constexpr bool is_temporary_owner_v = is_owner<std::remove_cvref_t<A>>::value && !std::is_lvalue_reference_v<A>;

} // namespace detail

// A functor applied element by element: map(f, a) or map(f, a, b).
template <class F, class A>
  requires array_operand<A>
auto map(F f, A&& a) {
  // For a named array A is deduced as an lvalue reference, for a temporary as the plain type, and
  // that is how the two are told apart. Temporary views and expressions pass, since they are
  // copied into the result.
  static_assert(!detail::is_temporary_owner_v<A>, "an expression cannot hold a temporary array");
  return detail::map_impl(f, a);
}
template <class F, class A, class B>
  requires(array_operand<A> || array_operand<B>)
auto map(F f, A&& a, B&& b) {
  static_assert(!detail::is_temporary_owner_v<A> && !detail::is_temporary_owner_v<B>,
                "an expression cannot hold a temporary array");
  return detail::map_impl(f, a, b);
}

// At least one side must be an array operand, so arithmetic between plain numbers is untouched.
// The operands are forwarded because map needs to see whether they are temporaries.
#define TELKA_N_ARRAY_BINARY_OPERATOR(op, functor)                                                  \
  template <class A, class B>                                                                       \
    requires((array_operand<A> && (array_operand<B> || scalar_operand<B>)) ||                       \
             (scalar_operand<A> && array_operand<B>))                                               \
  auto operator op(A&& a, B&& b) {                                                                  \
    return map(basf::functor{}, std::forward<A>(a), std::forward<B>(b));                            \
  }
// All four work element by element; * is not the matrix product.
TELKA_N_ARRAY_BINARY_OPERATOR(+, plus_functor)
TELKA_N_ARRAY_BINARY_OPERATOR(-, minus_functor)
TELKA_N_ARRAY_BINARY_OPERATOR(*, multiplies_functor)
TELKA_N_ARRAY_BINARY_OPERATOR(/, divides_functor)
#undef TELKA_N_ARRAY_BINARY_OPERATOR

template <class A>
  requires array_operand<A>
auto operator-(A&& a) {
  return map(basf::negate_functor{}, std::forward<A>(a));
}

template <class A>
  requires array_operand<A>
auto abs(A&& a) {
  return map(basf::abs_functor{}, std::forward<A>(a));
}
template <class A>
  requires array_operand<A>
auto square(A&& a) {
  return map(basf::square_functor{}, std::forward<A>(a));
}
// No domain check is made: for floating-point elements, 0 gives minus infinity and a negative
// value gives NaN.
template <class A>
  requires array_operand<A>
auto log(A&& a) {
  return map(basf::log_functor{}, std::forward<A>(a));
}
template <class A>
  requires array_operand<A>
auto sqrt(A&& a) {
  return map(basf::sqrt_functor{}, std::forward<A>(a));
}
template <class A>
  requires array_operand<A>
auto exp(A&& a) {
  return map(basf::exp_functor{}, std::forward<A>(a));
}

} // namespace telka

namespace telka::linb {

// The transpose of a 2-D operand: element (i, j) is the operand's (j, i).
template <class E>
struct transpose_evaluator {
  using value_type = typename E::value_type;
  // Counting column by column, flat index 1 of a 2 x 3 operand is its element (1, 0), but flat
  // index 1 of the transpose is the operand's (0, 1). A flat read would therefore return the wrong
  // element, and an expression containing a transpose goes through subscripts.
  static constexpr bool contiguous = false;
  E operand;
  decltype(auto) operator()(long i, long j) const { return operand(j, i); }
};

} // namespace telka::linb

namespace telka::detail {

// Used to choose a branch in the two walks below. A new kind of evaluator needs a trait and a
// branch in both: reads_from refuses to compile without one, while reads_transposed_from would
// answer false.
template <class E> struct is_scalar_evaluator : std::false_type {};
template <class T> struct is_scalar_evaluator<scalar_evaluator<T>> : std::true_type {};
template <class E> struct is_map_evaluator : std::false_type {};
template <int N, class F, class... E> struct is_map_evaluator<map_evaluator<N, F, E...>> : std::true_type {};
template <class E> struct is_transpose_evaluator : std::false_type {};
template <class E> struct is_transpose_evaluator<linb::transpose_evaluator<E>> : std::true_type {};

// Whether any element a view, expression or evaluator reads lies in the
// address range [lo, hi).
template <class E>
bool reads_from(E const& e, std::uintptr_t lo, std::uintptr_t hi) {
  if constexpr (is_view<E>::value) {
    // Without this test an extent of 0 would contribute -1 times its stride to the offset below.
    if (e.size() == 0) return false;
    // Offset of the furthest element, for strides that are not negative. Extents 3 x 2 with
    // strides 1 and 5 give 2 * 1 + 1 * 5 = 7, so the view spans 8 elements. Gaps between columns
    // count as read, which can report an overlap where no element is shared.
    long last = 0;
    for (int k = 0; k < E::rank; ++k) last += (e.extent(k) - 1) * e.stride(k);
    auto begin = reinterpret_cast<std::uintptr_t>(e.data());
    auto end = reinterpret_cast<std::uintptr_t>(e.data() + last + 1);
    // Both ranges are half-open, so two that merely touch do not overlap.
    return begin < hi && lo < end;
  } else if constexpr (is_expression<E>::value) {
    return reads_from(e.evaluator(), lo, hi);
  } else if constexpr (is_map_evaluator<E>::value) {
    // Stops at the first operand that reads from the range.
    return std::apply([&](auto const&... o) { return (reads_from(o, lo, hi) || ...); }, e.operands);
  } else if constexpr (is_transpose_evaluator<E>::value) {
    return reads_from(e.operand, lo, hi);
  } else {
    // The condition depends on E, so it fires only for a type that no branch handles. An owning
    // array is such a type and has to be passed as a view.
    static_assert(is_scalar_evaluator<E>::value, "unknown evaluator");
    return false;
  }
}

// Whether an expression reads from [lo, hi) through a transpose: elements at
// other positions than the ones it yields, so that writing its result in
// place over that range would overwrite elements not read yet.
template <class E>
bool reads_transposed_from(E const& e, std::uintptr_t lo, std::uintptr_t hi) {
  if constexpr (is_expression<E>::value) {
    return reads_transposed_from(e.evaluator(), lo, hi);
  } else if constexpr (is_map_evaluator<E>::value) {
    return std::apply([&](auto const&... o) { return (reads_transposed_from(o, lo, hi) || ...); }, e.operands);
  } else if constexpr (is_transpose_evaluator<E>::value) {
    // Below a transpose any overlap counts, whatever the position. A transpose of a transpose is
    // therefore reported too, although the two cancel out.
    return reads_from(e.operand, lo, hi);
  } else {
    // A view outside a transpose gives false even when it lies in the range. For a range covering
    // a, a + 1 gives false and a + transpose(a) gives true through its second operand.
    return false;
  }
}

} // namespace telka::detail

namespace telka::linb {

template <class A>
  requires array_operand<A>
auto transpose(A&& a) {
  static_assert(!detail::is_temporary_owner_v<A>, "an expression cannot hold a temporary array");
  using D = std::remove_cvref_t<A>;
  static_assert(D::rank == 2, "only matrices are transposed");
  using E = detail::operand_t<D>;
  // The extents are swapped, so a 2 x 3 operand yields a 3 x 2 expression; no element is moved.
  return n_array_expression<2, typename D::structure, transpose_evaluator<E>>({a.extent(1), a.extent(0)},
                                                                             transpose_evaluator<E>{detail::as_operand(a)});
}

// The stored operand of a transpose expression (the products pass it to the
// math library with the transpose flag instead of moving any element).
template <class E>
E const& transposed_operand(n_array_expression<2, typename E::structure, transpose_evaluator<E>> const& t) {
  // The reference points into t and is valid only as long as t is.
  return t.evaluator().operand;
}

// True only when the transpose is the outermost node: a sum with a transposed operand does not
// match. References and const must be stripped from T first.
template <class T>
struct is_transpose_expression : std::false_type {};
template <class S, class E, class P>
struct is_transpose_expression<n_array_expression<2, S, transpose_evaluator<E>, P>> : std::true_type {};

} // namespace telka::linb
