#pragma once

#include <ostream>
#include <type_traits>

#include "n_array/expression/n_array_expression.hpp"

namespace telka::detail {

struct ArrayPrintFormat {
  char const* open;
  char const* close;
  char const* separator;
};

inline constexpr ArrayPrintFormat brace_format{"{", "}", ", "};

// Nested printing: a matrix prints row by row, each row braced.
template <class V>
std::ostream& print_impl(ArrayPrintFormat const& f, std::ostream& out, V const& v) {
  constexpr int N = std::remove_cvref_t<V>::rank;
  out << f.open;
  if constexpr (N == 1) {
    for (long i = 0; i < v.extent(0); ++i) {
      if (i > 0) out << f.separator;
      out << v(i);
    }
  } else if constexpr (N == 2) {
    for (long i = 0; i < v.extent(0); ++i) {
      if (i > 0) out << f.separator;
      out << f.open;
      for (long j = 0; j < v.extent(1); ++j) {
        if (j > 0) out << f.separator;
        out << v(i, j);
      }
      out << f.close;
    }
  } else {
    for (long i = 0; i < v.extent(0); ++i) {
      if (i > 0) out << f.separator;
      out << f.open;
      for (long j = 0; j < v.extent(1); ++j) {
        if (j > 0) out << f.separator;
        out << f.open;
        for (long k = 0; k < v.extent(2); ++k) {
          if (k > 0) out << f.separator;
          out << v(i, j, k);
        }
        out << f.close;
      }
      out << f.close;
    }
  }
  return out << f.close;
}

} // namespace telka::detail

namespace telka {

// Arrays and views print as "{a, b}", matrices as "{{a, b}, {c, d}}", with
// the stream's own formatting of the elements.
template <class A>
  requires(detail::is_view<A>::value || detail::is_owner<A>::value)
std::ostream& operator<<(std::ostream& out, A const& a) {
  return detail::print_impl(detail::brace_format, out, detail::as_operand(a));
}

} // namespace telka
