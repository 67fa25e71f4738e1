#include <algorithm>

#include "linear_algebra/decomposition.hpp"
#include "math_backend/lapack/lapack.hpp"
#include "math_backend/narrow_dimension.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::lind {

namespace {

using mbklpk::gesdd_job_t;

// LAPACK's info for a NaN in A (argument 5 of the interface); given for an
// infinity too, which the library would decompose into NaN with info 0.
constexpr std::int64_t non_finite_input_info = -5;

// LAPACK returns at once for a matrix without rows or columns and leaves U
// and V^T unwritten; their decomposition is taken with identities.
template <class T>
void set_identity(n_array_subview<T, 2> x) {
  for (long j = 0; j < x.columns(); ++j)
    for (long i = 0; i < x.rows(); ++i) x(i, j) = i == j ? T(1) : T(0);
}

template <class T>
std::int64_t svd_in_place(n_array_subview<T, 2> a, n_array_subview<T, 2> u, n_array_view<T, 1> s,
                          n_array_subview<T, 2> vt) {
  if (!narpty::all_finite(a)) return non_finite_input_info;
  if (a.rows() == 0 || a.columns() == 0) {
    set_identity(u);
    set_identity(vt);
    return 0;
  }
  return mbklpk::gesdd(gesdd_job_t::all, a.rows(), a.columns(), a.data(), a.leading_dimension(), s.data(), u.data(),
                       u.leading_dimension(), vt.data(), vt.leading_dimension());
}

// U and the values of A (m x n, m >= n, destroyed) by the full job with a V^T
// scratch: the overwrite job would put U in A for this shape and write V^T
// through the absent array. The values past the n singular ones are 0.
template <class T>
std::int64_t left_svd_of_tall(n_array_subview<T, 2> a, n_array_subview<T, 2> u, n_array_view<T, 1> s) {
  long m = a.rows();
  long n = a.columns();
  std::int64_t info = 0;
  if (n == 0) {
    set_identity(u);
  } else {
    auto scope = make_scoped_allocator();
    n_array<T, 2> vt(shape<2>{n, n}, &scope);
    info = mbklpk::gesdd(gesdd_job_t::all, m, n, a.data(), a.leading_dimension(), s.data(), u.data(),
                         u.leading_dimension(), vt.data(), mbk::leading_dimension(n));
  }
  if (info == 0 && s.size() > n) std::fill(s.data() + n, s.data() + s.size(), T(0));
  return info;
}

// For m < n the overwrite job leaves V^T's leading rows in A.
template <class T>
std::int64_t left_svd_of_finite(n_array_subview<T, 2> a, n_array_subview<T, 2> u, n_array_view<T, 1> s) {
  if (a.rows() >= a.columns()) return left_svd_of_tall(a, u, s);
  return mbklpk::gesdd(gesdd_job_t::overwrite, a.rows(), a.columns(), a.data(), a.leading_dimension(), s.data(),
                       u.data(), u.leading_dimension(), nullptr, 1);
}

template <class T>
std::int64_t left_svd_in_place(n_array_subview<T, 2> a, n_array_subview<T, 2> u, n_array_view<T, 1> s) {
  if (!narpty::all_finite(a)) return non_finite_input_info;
  return left_svd_of_finite(a, u, s);
}

template <class T>
std::int64_t left_svd_of_copy(n_array_subview<T, 2> u, n_array_view<T, 1> s, n_array_subview<T const, 2> a) {
  if (!narpty::all_finite(a)) return non_finite_input_info;
  long m = a.rows();
  long n = a.columns();
  auto scope = make_scoped_allocator();
  n_array<T, 2> copy(shape<2>{m, n}, &scope);
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < m; ++i) copy(i, j) = a(i, j);
  return left_svd_of_finite<T>(copy, u, s);
}

} // namespace

std::int64_t compute_inplace_singular_value_decomposition(n_array_subview<double, 2> a, n_array_subview<double, 2> u,
                                                          n_array_view<double, 1> s, n_array_subview<double, 2> vt) {
  return svd_in_place(a, u, s, vt);
}
std::int64_t compute_inplace_singular_value_decomposition(n_array_subview<float, 2> a, n_array_subview<float, 2> u,
                                                          n_array_view<float, 1> s, n_array_subview<float, 2> vt) {
  return svd_in_place(a, u, s, vt);
}

std::int64_t compute_inplace_left_singular_value_decomposition(n_array_subview<double, 2> a,
                                                               n_array_subview<double, 2> u,
                                                               n_array_view<double, 1> s) {
  return left_svd_in_place(a, u, s);
}
std::int64_t compute_inplace_left_singular_value_decomposition(n_array_subview<float, 2> a,
                                                               n_array_subview<float, 2> u, n_array_view<float, 1> s) {
  return left_svd_in_place(a, u, s);
}

std::int64_t compute_left_singular_value_decomposition(n_array_subview<double, 2> u, n_array_view<double, 1> s,
                                                       n_array_subview<double const, 2> a) {
  return left_svd_of_copy(u, s, a);
}
std::int64_t compute_left_singular_value_decomposition(n_array_subview<float, 2> u, n_array_view<float, 1> s,
                                                       n_array_subview<float const, 2> a) {
  return left_svd_of_copy(u, s, a);
}

} // namespace telka::lind
