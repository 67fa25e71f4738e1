/*
 * Checks the loss value, gradient and Hessian functions with a stub penalty whose value and status
 * each test picks. The fixture supplies random features and derivatives, plus a data gradient
 * summed observation by observation as an independent reference. The gradient and Hessian tests
 * compare a run whose penalty provides nothing with one whose penalty adds a constant, so the
 * difference isolates the regularizer's share. The last test drives the paths that return false: a
 * failure status, an infinite penalty, an overflowing sum and a NaN derivative.
 */
#include "glm/algorithm/glm_loss.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "model/regularizer/regularizer.hpp"
#include "model/regularizer/regularizer_status.hpp"
#include "testing/dense_matrices.hpp"

namespace telka::glma {
namespace {

using status = mdlr::regularizer_status;

// A penalty whose value, gradient and diagonal Hessian are a constant, and
// whose operations report a chosen status.
class stub_regularizer final : public mdlr::regularizer {
public:
  stub_regularizer(long m, status s, double value = 0.5) : regularizer(m), status_(s), value_(value) {}
  long num_hyperparameters() const override { return 1; }
  void compute_init_hyperparameter_vector(vector_output theta, long) const override { theta = 1.0; }
  // Ignores status_ and succeeds exactly when the constant is finite. The value is written even
  // when false is returned.
  bool compute_value(vector_type, vector_type, double& value) const override {
    value = value_;
    return std::isfinite(value_);
  }
  status compute_grad1_weight_vector(vector_type, vector_type, vector_output out) const override { return put(out); }
  status compute_grad2_weight_vector(vector_type, vector_type, vector_output out) const override { return put(out); }
  // The matrix derivatives hand back the status alone and leave the output matrix as it was, even
  // for computed.
  status compute_grad1_weight_derivative1_matrix(vector_type, vector_type, mdlr::sparse_matrix_type&) const override {
    return status_;
  }
  status compute_grad1_weight_derivative2_matrix(vector_type, vector_type, mdlr::sparse_matrix_type&) const override {
    return status_;
  }
  status compute_grad2_weight_derivative1_matrix(vector_type, vector_type, mdlr::sparse_matrix_type&) const override {
    return status_;
  }
  status compute_grad2_weight_derivative2_matrix(vector_type, vector_type, mdlr::sparse_matrix_type&) const override {
    return status_;
  }

private:
  // Writes the constant to all entries of out only for computed. With any other status out keeps
  // its old contents, so a caller may use it only after checking the status.
  status put(vector_output out) const {
    if (status_ == status::computed) out = value_;
    return status_;
  }
  status status_;
  double value_;
};

// Three classes of four features would need 12 weights; m = 11 cuts the last feature from the last
// class. The sizes are repeated as literals in the constructor and must be changed together with
// these members.
struct fixture {
  long classes = 3, p = 4, m = 11, n = 6;
  testkit::dense x;
  n_array<double, 2> xa, d1, d2;
  n_array<double, 1> theta{1.0}, w;
  // d2 has one row per class pair (a, b) with a <= b, 3 * 4 / 2 = 6, and one column per
  // observation. That it is as wide as it is tall is a coincidence of n = 6.
  fixture() : xa(4, 6), d1(3, 6), d2(6, 6), w(11) {
    std::mt19937_64 rng(3);
    x = testkit::random_dense(rng, p, n);
    // Copies by linear index, which needs the same element order in both matrices.
    for (long k = 0; k < xa.size(); ++k) xa[k] = x.v[k];
    std::uniform_real_distribution<double> u(-1, 1);
    for (long k = 0; k < d1.size(); ++k) d1[k] = u(rng);
    for (long k = 0; k < d2.size(); ++k) d2[k] = u(rng);
    w = 0.0;
  }
  // sum_i X_i d1_i in the weight layout, the short last class included.
  testkit::dense data_gradient() const {
    testkit::dense g(m, 1);
    for (long i = 0; i < n; ++i) {
      // Column c of the embedding holds x_i in the rows of class c. Class 2 starts at row 8 and
      // has rows 8 to 10 only, so its feature 3 contributes nothing.
      auto e = testkit::class_embedding(x, i, classes, m);
      for (long r = 0; r < m; ++r)
        for (long c = 0; c < classes; ++c) g(r, 0) += e(r, c) * d1(c, i);
    }
    return g;
  }
};

TEST(glm_loss, gradient_without_a_regularizer_gradient_is_the_data_gradient) {
  fixture f;
  stub_regularizer none(f.m, status::not_provided);
  n_array<double, 1> g(f.m);
  ASSERT_TRUE(compute_loss_gradient(none, f.xa.cview(), f.d1.cview(), f.theta.cview(), f.w.cview(), g));
  auto expected = f.data_gradient();
  for (long r = 0; r < f.m; ++r) EXPECT_NEAR(g[r], expected(r, 0), 1e-14);
  n_array<double, 1> plain(f.m);
  compute_unregularized_loss_gradient(f.xa.cview(), f.d1.cview(), plain);
  // Exact equality: a penalty without a gradient must not disturb a single bit of the data term.
  for (long r = 0; r < f.m; ++r) EXPECT_EQ(plain[r], g[r]);
}

TEST(glm_loss, a_computed_regularizer_gradient_and_hessian_are_added) {
  fixture f;
  stub_regularizer half(f.m, status::computed);
  n_array<double, 1> g(f.m);
  ASSERT_TRUE(compute_loss_gradient(half, f.xa.cview(), f.d1.cview(), f.theta.cview(), f.w.cview(), g));
  auto expected = f.data_gradient();
  for (long r = 0; r < f.m; ++r) EXPECT_NEAR(g[r], expected(r, 0) + 0.5, 1e-14);
  n_array<double, 2, linb::symmetric_structure> h(shape<2>{f.m, f.m}), plain(shape<2>{f.m, f.m});
  stub_regularizer none(f.m, status::not_provided);
  ASSERT_TRUE(compute_loss_hessian(half, f.xa.cview(), f.d2.cview(), f.theta.cview(), f.w.cview(), h.view()));
  ASSERT_TRUE(compute_loss_hessian(none, f.xa.cview(), f.d2.cview(), f.theta.cview(), f.w.cview(), plain.view()));
  // Only the lower triangle is read, as the matrices are symmetric. The penalty's constant belongs
  // on the diagonal alone, and one addition to the same data term rounds the same way, so the
  // comparison can be exact.
  for (long j = 0; j < f.m; ++j)
    for (long i = j; i < f.m; ++i) EXPECT_EQ(h(i, j), plain(i, j) + (i == j ? 0.5 : 0.0));
}

TEST(glm_loss, regularizer_failures_and_non_finite_results_are_undefined) {
  fixture f;
  stub_regularizer failing(f.m, status::failure);
  n_array<double, 1> g(f.m);
  n_array<double, 2, linb::symmetric_structure> h(shape<2>{f.m, f.m});
  // The data are finite here, so the refusal can come only from the regularizer's status.
  EXPECT_FALSE(compute_loss_gradient(failing, f.xa.cview(), f.d1.cview(), f.theta.cview(), f.w.cview(), g));
  EXPECT_FALSE(compute_loss_hessian(failing, f.xa.cview(), f.d2.cview(), f.theta.cview(), f.w.cview(), h.view()));

  n_array<double, 1> losses{1.0, 2.0};
  double value = 0.0;
  stub_regularizer finite(f.m, status::computed, 0.25);
  ASSERT_TRUE(compute_loss_value(finite, f.theta.cview(), f.w.cview(), losses.cview(), value));
  // 1 + 2 + 0.25 has no rounding in binary, hence the exact comparison.
  EXPECT_EQ(value, 3.25);
  stub_regularizer infinite(f.m, status::computed, std::numeric_limits<double>::infinity());
  EXPECT_FALSE(compute_loss_value(infinite, f.theta.cview(), f.w.cview(), losses.cview(), value));
  // The stub accepts its value because the largest double is finite, but 1 + max + max overflows
  // to infinity. The refusal therefore has to come from a check of the total.
  losses[1] = std::numeric_limits<double>::max();
  stub_regularizer large(f.m, status::computed, std::numeric_limits<double>::max());
  EXPECT_FALSE(compute_loss_value(large, f.theta.cview(), f.w.cview(), losses.cview(), value));

  // Changed last because the calls above need finite derivatives. The NaN spreads to the weights
  // of class 1, and with no regularizer gradient the result itself has to be checked.
  f.d1(1, 2) = std::numeric_limits<double>::quiet_NaN();
  stub_regularizer none(f.m, status::not_provided);
  EXPECT_FALSE(compute_loss_gradient(none, f.xa.cview(), f.d1.cview(), f.theta.cview(), f.w.cview(), g));
}

} // namespace
} // namespace telka::glma
