#pragma once

#include <gtest/gtest.h>

#include "model/dense_of_sparse.hpp"
#include "model/regularizer/regularizer.hpp"
#include "model/regularizer/regularizer_status.hpp"
#include "n_array/type/n_array.hpp"
#include "testing/finite_difference.hpp"

namespace telka::testkit {

// Checks the hyperparameter derivatives of one vector operation of a
// regularizer at theta, over m columns: d(vector operation)/dtheta from
// finite differences against the derivative1 matrix (k x m), and
// d(derivative1 matrix)/dtheta against the derivative2 matrix (one row per
// pair r <= s of hyperparameters), whose finite-difference Jacobian must also
// be symmetric in the pair.
//   vector_op(theta, out) fills the m-vector;
//   derivative1_op(theta, matrix), derivative2_op(theta, matrix) return a status.
template <class VectorOp, class Derivative1Op, class Derivative2Op>
void check_hyperparameter_derivatives(VectorOp vector_op, Derivative1Op derivative1_op, Derivative2Op derivative2_op,
                                      n_array_view<double const, 1> theta, long m, double tolerance) {
  long k = theta.extent();
  mdlr::sparse_matrix_type d1, d2;
  ASSERT_EQ(derivative1_op(theta, d1), mdlr::regularizer_status::computed);
  ASSERT_EQ(derivative2_op(theta, d2), mdlr::regularizer_status::computed);
  ASSERT_EQ(d1.rows(), k);
  ASSERT_EQ(d1.columns(), m);
  ASSERT_EQ(d2.rows(), k * (k + 1) / 2);
  ASSERT_EQ(d2.columns(), m);
  auto D1 = dense_of(d1), D2 = dense_of(d2);
  auto J1 = jacobian(vector_op, theta, m);
  for (long i = 0; i < m; ++i)
    for (long r = 0; r < k; ++r) EXPECT_NEAR(D1(r, i), J1(i, r), tolerance) << "column " << i << " theta " << r;
  auto flat_derivative1 = [&](n_array_view<double const, 1> t, n_array_view<double, 1> out) {
    mdlr::sparse_matrix_type s;
    derivative1_op(t, s);
    auto d = dense_of(s);
    // The matrix is empty when every entry vanished.
    for (long e = 0; e < k * m; ++e) out[e] = d.size() == 0 ? 0.0 : d[e];
  };
  auto J2 = jacobian(flat_derivative1, theta, k * m);
  for (long i = 0; i < m; ++i)
    for (long r = 0; r < k; ++r)
      for (long s = r; s < k; ++s) {
        long row = r * k - r * (r - 1) / 2 + (s - r);
        EXPECT_NEAR(D2(row, i), J2(r + k * i, s), tolerance) << "column " << i << " pair " << r << s;
        EXPECT_NEAR(J2(s + k * i, r), J2(r + k * i, s), tolerance);
      }
}

} // namespace telka::testkit
