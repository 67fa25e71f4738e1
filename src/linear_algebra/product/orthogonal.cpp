#include "linear_algebra/product/orthogonal.hpp"

#include <algorithm>

#include "base/system/panic.hpp"
#include "math_backend/lapack/lapack.hpp"

namespace telka {

namespace {

// Kind 0 (reflectors of a QR factorization) is the only representation of Q
// the operations know.
template <class T>
void require_reflectors(orthogonal_matrix_view<T> const& q) {
  if (q.kind != 0) TELKA_PANIC("not supported yet");
}

} // namespace

namespace lino {

void inplace_unpack_orthogonal_matrix(orthogonal_matrix_view<double> const& q, long k) {
  require_reflectors(q);
  // Column j of Q depends only on the first j + 1 reflectors.
  long reflector_count = std::min(k, q.tau.extent(0));
  mbklpk::orgqr(q.reflectors.rows(), k, reflector_count, q.reflectors.data(), q.reflectors.leading_dimension(),
                q.tau.data());
}

void unpack_orthogonal_matrix(n_array_subview<double, 2> destination, orthogonal_matrix_view<double> const& q) {
  require_reflectors(q);
  long reflector_count = q.tau.extent(0);
  for (long j = 0; j < reflector_count; ++j)
    for (long i = 0; i < q.reflectors.rows(); ++i) destination(i, j) = q.reflectors(i, j);
  mbklpk::orgqr(destination.rows(), destination.columns(), reflector_count, destination.data(),
                destination.leading_dimension(), q.tau.data());
}

} // namespace lino

namespace linp {

n_array_subview<double, 2> inplace_product(orthogonal_matrix_view<double> const& q, n_array_subview<double, 2> c) {
  require_reflectors(q);
  mbklpk::ormqr(bast::matrix_side_t::left, q.operation, c.rows(), c.columns(), q.tau.extent(0), q.reflectors.data(),
                q.reflectors.leading_dimension(), q.tau.data(), c.data(), c.leading_dimension());
  return c;
}

} // namespace linp

} // namespace telka
