#pragma once

#include <ios>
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

// A null string is not written and marks the stream bad, as the standard
// insertion of a null C string does.
inline void print_text(std::ostream& out, char const* text) {
  if (text != nullptr) out << text;
  else out.setstate(std::ios_base::badbit);
}

// Nested printing: the elements of the last index innermost; a matrix prints
// row by row, each row opened and closed. Elements use the stream's own
// formatting; symmetric views read their lower triangle for both halves.
template <int N, class V>
std::ostream& print_impl(ArrayPrintFormat const& f, std::ostream& out, shape<N> const& extent, V const& v) {
  print_text(out, f.open);
  if constexpr (N == 1) {
    for (long i = 0; i < extent[0]; ++i) {
      if (i > 0) print_text(out, f.separator);
      out << v(i);
    }
  } else if constexpr (N == 2) {
    for (long i = 0; i < extent[0]; ++i) {
      if (i > 0) print_text(out, f.separator);
      print_text(out, f.open);
      for (long j = 0; j < extent[1]; ++j) {
        if (j > 0) print_text(out, f.separator);
        out << v(i, j);
      }
      print_text(out, f.close);
    }
  } else {
    for (long i = 0; i < extent[0]; ++i) {
      if (i > 0) print_text(out, f.separator);
      print_text(out, f.open);
      for (long j = 0; j < extent[1]; ++j) {
        if (j > 0) print_text(out, f.separator);
        print_text(out, f.open);
        for (long k = 0; k < extent[2]; ++k) {
          if (k > 0) print_text(out, f.separator);
          out << v(i, j, k);
        }
        print_text(out, f.close);
      }
      print_text(out, f.close);
    }
  }
  print_text(out, f.close);
  return out;
}

} // namespace telka::detail

namespace telka {

// Arrays and views print as "{a, b}", matrices as "{{a, b}, {c, d}}".
template <class A>
  requires(detail::is_view<A>::value || detail::is_owner<A>::value)
std::ostream& operator<<(std::ostream& out, A const& a) {
  return detail::print_impl<A::rank>(detail::brace_format, out, a.extents(), detail::as_operand(a));
}

} // namespace telka
