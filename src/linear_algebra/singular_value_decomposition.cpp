#include <algorithm>

#include "linear_algebra/decomposition.hpp"
#include "math_backend/lapack/lapack.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::lind {

namespace {

using mbklpk::gesdd_job_t;

// LAPACK's info for a NaN in A (argument 5 of the interface); given for an
// infinity too, which the library would decompose into NaN with info 0.
constexpr std::int64_t non_finite_input_info = -5;

template <class T>
std::int64_t svd_in_place(n_array_subview<T, 2> a, n_array_subview<T, 2> u, n_array_view<T, 1> s,
                          n_array_subview<T, 2> vt) {
  if (!narpty::all_finite(a)) return non_finite_input_info;
  return mbklpk::gesdd(gesdd_job_t::all, a.rows(), a.columns(), a.data(), a.leading_dimension(), s.data(), u.data(),
                       u.leading_dimension(), vt.data(), vt.leading_dimension());
}

template <class T>
std::int64_t left_svd_in_place(n_array_subview<T, 2> a, n_array_subview<T, 2> u, n_array_view<T, 1> s) {
  if (!narpty::all_finite(a)) return non_finite_input_info;
  return mbklpk::gesdd(gesdd_job_t::overwrite, a.rows(), a.columns(), a.data(), a.leading_dimension(), s.data(),
                       u.data(), u.leading_dimension(), nullptr, 1);
}

// For m < n the overwrite job leaves V^T's leading rows in the scratch copy.
// For m >= n that job would put U in A and needs V^T, so the full job runs
// with a V^T scratch; the m - n values past the n singular ones are 0.
template <class T>
std::int64_t left_svd_of_copy(n_array_subview<T, 2> u, n_array_view<T, 1> s, n_array_subview<T const, 2> a) {
  if (!narpty::all_finite(a)) return non_finite_input_info;
  long m = a.rows();
  long n = a.columns();
  auto scope = make_scoped_allocator();
  n_array<T, 2> copy(shape<2>{m, n}, &scope);
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < m; ++i) copy(i, j) = a(i, j);
  long ld = std::max<long>(1, m);
  if (m < n) {
    return mbklpk::gesdd(gesdd_job_t::overwrite, m, n, copy.data(), ld, s.data(), u.data(), u.leading_dimension(),
                         nullptr, 1);
  }
  n_array<T, 2> vt(shape<2>{n, n}, &scope);
  std::int64_t info = mbklpk::gesdd(gesdd_job_t::all, m, n, copy.data(), ld, s.data(), u.data(),
                                    u.leading_dimension(), vt.data(), std::max<long>(1, n));
  if (info == 0) std::fill(s.data() + n, s.data() + m, T(0));
  return info;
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
