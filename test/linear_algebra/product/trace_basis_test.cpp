#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/inverse.hpp"
#include "linear_algebra/product/orthogonal.hpp"
#include "linear_algebra/product/subspace_basis.hpp"
#include "linear_algebra/product/trace.hpp"
#include "testing/dense_matrices.hpp"

namespace telka {
namespace {

using testkit::matrix_of;

TEST(trace, general_packed_and_product_traces) {
  auto wide = matrix_of({{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(lino::trace(wide), 6.0);
  n_array<double, 1> packed{1, 100, 200, 2, 300, 3};
  EXPECT_EQ(lino::trace(lint::p_matrix_view<double const, linb::symmetric_structure>(packed.data(), 3)), 6.0);

  long n = 5;
  auto a = testkit::random_positive_definite(n, 13);
  auto f = a;
  auto l = lind::compute_inplace_cholesky_decomposition(f.as<linb::symmetric_structure>());
  ASSERT_TRUE(l);
  auto inverse_lower = lini::compute_inplace_cholesky_inverse(*l);
  n_array<double, 2> inverse(shape<2>{n, n});
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < n; ++i) inverse(i, j) = inverse_lower(i, j);
  EXPECT_NEAR(lino::trace_product(a, inverse), double(n), 1e-13);

  auto s = matrix_of({{1, 2}, {3, 4}});
  EXPECT_EQ(lino::trace_square(s), 1.0 + 6.0 + 6.0 + 16.0);
}

TEST(trace, log_trace_is_compensated) {
  n_array<double, 1> packed{2, 7, 0.5};
  EXPECT_EQ(lino::trace_log(lint::p_matrix_view<double const, linb::lower_triangular_structure>(packed.data(), 2)),
            0.0);
  n_array<double, 1> negative{-4, 0, 1};
  EXPECT_DOUBLE_EQ(
      lino::trace_log(lint::p_matrix_view<double const, linb::lower_triangular_structure>(negative.data(), 2)),
      std::log(4.0));
}

TEST(copy_transpose, into_a_strided_destination) {
  auto source = matrix_of({{1, 2, 3}, {4, 5, 6}});
  n_array<double, 2> storage(shape<2>{5, 2}, -1.0);
  auto destination = storage.view().block(1, 0, 3, 2);
  lino::inplace_copy_transpose(destination, source);
  for (long j = 0; j < 2; ++j)
    for (long i = 0; i < 3; ++i) EXPECT_EQ(destination(i, j), source(j, i));
  EXPECT_EQ(storage(0, 0), -1.0);
  EXPECT_EQ(storage(4, 1), -1.0);
}

TEST(copy_transpose, in_place_transpose_keeps_the_buffer) {
  auto a = matrix_of({{1, 2, 3}, {4, 5, 6}});
  auto t = lino::inplace_transpose(a.view());
  EXPECT_EQ(t.data(), a.data());
  ASSERT_EQ(t.rows(), 3);
  ASSERT_EQ(t.columns(), 2);
  auto expected = matrix_of({{1, 4}, {2, 5}, {3, 6}});
  for (long j = 0; j < 2; ++j)
    for (long i = 0; i < 3; ++i) EXPECT_EQ(t(i, j), expected(i, j));
  n_array<double, 2> empty(shape<2>{0, 4});
  auto none = lino::inplace_transpose(empty.view());
  EXPECT_EQ(none.rows(), 4);
  EXPECT_EQ(none.columns(), 0);
}

TEST(orthogonal, unpacked_factor_has_orthonormal_columns_and_rebuilds_a) {
  long m = 5, n = 3;
  auto a = testkit::random_owner(m, n, 23);
  auto scope = make_scoped_allocator();
  auto [q, r] = lind::compute_qr_decomposition(scope, a);
  n_array<double, 2> explicit_q(shape<2>{m, 4});
  lino::unpack_orthogonal_matrix(explicit_q, q);
  for (long j = 0; j < 4; ++j) {
    for (long k = 0; k < 4; ++k) {
      double dot = 0;
      for (long i = 0; i < m; ++i) dot += explicit_q(i, j) * explicit_q(i, k);
      EXPECT_NEAR(dot, j == k ? 1.0 : 0.0, 1e-14);
    }
  }
  for (long j = 0; j < n; ++j) {
    for (long i = 0; i < m; ++i) {
      double v = 0;
      for (long l = 0; l <= j; ++l) v += explicit_q(i, l) * r(l, j);
      EXPECT_NEAR(v, a(i, j), 1e-14);
    }
  }
  // In place over the reflectors: the same first n columns.
  lino::inplace_unpack_orthogonal_matrix(q, n);
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < m; ++i) EXPECT_NEAR(q.reflectors(i, j), explicit_q(i, j), 1e-15);
}

TEST(orthogonal, only_reflectors_and_two_operations_are_known) {
  auto a = testkit::random_owner(3, 2, 1);
  n_array<double, 1> tau(2);
  auto [q, r] = lind::compute_inplace_qr_decomposition(a, tau);
  EXPECT_EQ(lino::transpose(q).operation, bast::matrix_operation_t::transpose);
  EXPECT_EQ(lino::transpose(lino::transpose(q)).operation, bast::matrix_operation_t::none);
  bassy::panic_recovery_scope scope;
  testing::internal::CaptureStderr();
  auto conjugate = q;
  conjugate.operation = bast::matrix_operation_t::conjugate_transpose;
  try {
    lino::transpose(conjugate);
    ADD_FAILURE();
  } catch (bassy::panic_error const& e) {
    EXPECT_STREQ(e.what(), "can't transpose");
  }
  auto other_kind = q;
  other_kind.kind = 1;
  n_array<double, 2> c(shape<2>{3, 1}, 1.0);
  try {
    linp::inplace_product(other_kind, c);
    ADD_FAILURE();
  } catch (bassy::panic_error const& e) {
    EXPECT_STREQ(e.what(), "not supported yet");
  }
  testing::internal::GetCapturedStderr();
}

TEST(nullspace, complement_of_the_first_unit_vector) {
  auto a = matrix_of({{1}, {0}, {0}});
  n_array<double, 2> z(shape<2>{3, 2}, std::numeric_limits<double>::quiet_NaN());
  linbs::compute_inplace_nullspace_basis(z, a);
  for (long j = 0; j < 2; ++j) {
    EXPECT_NEAR(z(0, j), 0, 1e-15); // orthogonal to A
    EXPECT_NEAR(z(1, j) * z(1, j) + z(2, j) * z(2, j), 1, 1e-15);
  }
  EXPECT_NEAR(z(1, 0) * z(1, 1) + z(2, 0) * z(2, 1), 0, 1e-15);
}

TEST(nullspace, random_full_rank_matrix) {
  long n = 6, k = 2;
  auto a = testkit::random_owner(n, k, 5);
  auto work = a;
  n_array<double, 2> z(shape<2>{n, n - k});
  linbs::compute_inplace_nullspace_basis(z, work);
  for (long j = 0; j < n - k; ++j) {
    // A^T Z = 0.
    for (long c = 0; c < k; ++c) EXPECT_NEAR(testkit::product_element(a, true, z, false, n, c, j), 0, 1e-14);
    for (long l = 0; l < n - k; ++l)
      EXPECT_NEAR(testkit::product_element(z, true, z, false, n, j, l), j == l ? 1.0 : 0.0, 1e-14); // Z^T Z = I
  }
  // No constraint: the leading columns of the identity.
  n_array<double, 2> none(shape<2>{n, 0});
  n_array<double, 2> identity(shape<2>{n, 2});
  linbs::compute_inplace_nullspace_basis(identity, none);
  EXPECT_EQ(identity(0, 0), 1.0);
  EXPECT_EQ(identity(1, 1), 1.0);
  EXPECT_EQ(identity(1, 0), 0.0);
}

TEST(subspace_hessian, agrees_with_numpy) {
  auto s = matrix_of({{4, 1, 2}, {1, 5, 3}, {2, 3, 6}});
  auto z = matrix_of({{1, 0}, {0, 1}, {1, -1}});
  n_array<double, 2> h(shape<2>{2, 2}, 0.0);
  linbs::compute_subspace_hessian(h.as<linb::symmetric_structure>(), s.as<linb::symmetric_structure>(), z);
  // numpy: Z.T @ S @ Z = [[14, -4], [-4, 5]]
  EXPECT_DOUBLE_EQ(h(0, 0), 14);
  EXPECT_DOUBLE_EQ(h(1, 0), -4);
  EXPECT_DOUBLE_EQ(h(1, 1), 5);
}

TEST(independent_basis, worked_example_and_edge_cases) {
  auto a = matrix_of({{0, 1, 2, 0}, {0, 0, 0, 1}});
  n_array<long, 1> selected;
  linbs::compute_independent_basis(selected, a, 1e-12);
  ASSERT_EQ(selected.size(), 2);
  EXPECT_EQ(selected(0), 1);
  EXPECT_EQ(selected(1), 3);

  auto zero = matrix_of({{0, 0}, {0, 0}});
  linbs::compute_independent_basis(selected, zero, 1e-12);
  EXPECT_EQ(selected.size(), 0);

  // Three columns in a plane of R^3 plus a fourth outside it.
  auto b = matrix_of({{1, 0, 1, 0}, {0, 1, 1, 0}, {0, 0, 0, 1}});
  linbs::compute_independent_basis(selected, b, 1e-12);
  ASSERT_EQ(selected.size(), 3);
  EXPECT_EQ(selected(0), 0);
  EXPECT_EQ(selected(1), 1);
  EXPECT_EQ(selected(2), 3);
}

} // namespace
} // namespace telka
