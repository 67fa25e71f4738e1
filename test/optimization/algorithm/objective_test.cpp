/*
 * Checks the evaluation interfaces through small functions differentiated by hand, so that
 * expected numbers can be worked out on paper. The function classes count calls or record argument
 * sizes and can be told to report an undefined result; the tests read those records to see which
 * operations a default forwards to and where it stops. State is created once per test and handed
 * to each call as a raw pointer, though no function here reads it. The last two tests cover the
 * error types and the moving of evaluation storage between memory resources.
 */
#include "optimization/algorithm/objective.hpp"

#include <exception>
#include <memory>

#include <gtest/gtest.h>

#include "n_array/n_array.hpp"
#include "optimization/algorithm/constrained_objective.hpp"
#include "optimization/algorithm/evaluation_viewable.hpp"
#include "optimization/algorithm/objective_helper.hpp"
#include "optimization/algorithm/optimizer_error.hpp"

namespace telka::optj {
namespace {

// Carries no data because the functions below work directly from x; it exists so that
// make_evaluation_state has something to return.
class empty_state final : public evaluation_state {};

// f(x) = sum of x_i^3 with gradient 3 x_i^2 and Hessian diag(6 x_i), through
// the defaults for everything but the pure operations; undefined when
// `defined` is false.
class cubic final : public objective {
public:
  std::unique_ptr<evaluation_state> make_evaluation_state() const override { return std::make_unique<empty_state>(); }
  bool compute_evaluation_state(point_view, evaluation_state*) const override { return true; }
  // The sum is stored even when the result is false, so only the return value tells a caller that
  // the number is undefined.
  bool compute_value(point_view x, evaluation_state*, double& value) override {
    ++value_calls;
    value = 0.0;
    for (long i = 0; i < x.extent(0); ++i) value += x(i) * x(i) * x(i);
    return value_defined;
  }
  bool compute_gradient(point_view x, evaluation_state*, gradient_view g) override {
    ++gradient_calls;
    for (long i = 0; i < x.extent(0); ++i) g(i) = 3 * x(i) * x(i);
    return gradient_defined;
  }
  bool compute_hessian(point_view x, evaluation_state*, hessian_view h) override {
    ++hessian_calls;
    long n = x.extent(0);
    // Only entries with i >= j are written, which is the triangle the tests read back from the
    // symmetric matrix.
    for (long j = 0; j < n; ++j)
      for (long i = j; i < n; ++i) h(i, j) = i == j ? 6 * x(i) : 0.0;
    return true;
  }
  bool value_defined = true;
  bool gradient_defined = true;
  int value_calls = 0, gradient_calls = 0, hessian_calls = 0;
};

TEST(objective, defaults_combine_the_separate_operations) {
  cubic f;
  n_array<double, 1> x{1.0, -2.0};
  auto state = f.make_evaluation_state();
  ASSERT_TRUE(f.compute_evaluation_state(x, state.get()));
  n_array<double, 1> g(2);
  n_array<double, 2, linb::symmetric_structure> h({2, 2});
  double value = 0.0;
  // At (1, -2) the value is 1 - 8 = -7, the gradient (3 * 1, 3 * 4) = (3, 12) and the diagonal (6,
  // -12). All are exact in double, so plain equality is enough.
  EXPECT_TRUE(f.compute_value_gradient_hessian(x, state.get(), value, g, h));
  EXPECT_EQ(value, -7.0);
  EXPECT_EQ(g(0), 3.0);
  EXPECT_EQ(g(1), 12.0);
  EXPECT_EQ(h(0, 0), 6.0);
  EXPECT_EQ(h(1, 0), 0.0);
  EXPECT_EQ(h(1, 1), -12.0);
  // Neither should_evaluate nor rebase is overridden, so these calls reach the inherited defaults.
  // The default asks for an evaluation even when both points are the same.
  EXPECT_TRUE(f.should_evaluate(x, state.get(), x));
  f.rebase(x, state.get());

  // An undefined value stops before the derivatives; an undefined gradient
  // stops before the Hessian.
  f.value_defined = false;
  // The successful call above has already raised the counter, so it is compared with a snapshot
  // and not with zero.
  int gradients = f.gradient_calls;
  EXPECT_FALSE(f.compute_value_gradient_hessian(x, state.get(), value, g, h));
  EXPECT_EQ(f.gradient_calls, gradients);
  f.value_defined = true;
  f.gradient_defined = false;
  int hessians = f.hessian_calls;
  // Both combined forms are tried, since each must give up before compute_hessian when the
  // gradient is undefined.
  EXPECT_FALSE(f.compute_gradient_hessian(x, state.get(), g, h));
  EXPECT_FALSE(f.compute_value_gradient_hessian(x, state.get(), value, g, h));
  EXPECT_EQ(f.hessian_calls, hessians);
}

// Gradient and Hessian together; defined unless told otherwise.
class joint final : public objective_helper {
public:
  std::unique_ptr<evaluation_state> make_evaluation_state() const override { return std::make_unique<empty_state>(); }
  bool compute_evaluation_state(point_view, evaluation_state*) const override { return true; }
  bool compute_value(point_view x, evaluation_state*, double& value) override {
    value = x.extent(0) > 0 ? x(0) : 0.0;
    return true;
  }
  // Writes both outputs in full whichever one the caller wanted, so the partner supplied by the
  // helper must have room for n entries or n x n entries. The recorded sizes let the test confirm
  // that.
  bool compute_gradient_hessian(point_view x, evaluation_state*, gradient_view g, hessian_view h) override {
    ++calls;
    seen_gradient_length = g.extent(0);
    seen_hessian_rows = h.rows();
    for (long i = 0; i < x.extent(0); ++i) {
      g(i) = 2 * x(i);
      for (long j = 0; j <= i; ++j) h(i, j) = i == j ? 2.0 : 0.5;
    }
    return defined;
  }
  bool defined = true;
  int calls = 0;
  // No extent can be -1, so a call that was never made differs from a call with n = 0.
  long seen_gradient_length = -1, seen_hessian_rows = -1;
};

TEST(objective_helper, separate_operations_use_scratch_partners) {
  joint f;
  n_array<double, 1> x{1.0, 3.0, -1.0};
  auto state = f.make_evaluation_state();
  n_array<double, 1> g(3);
  n_array<double, 2, linb::symmetric_structure> h({3, 3});
  // Only g is passed in; the 3 rows recorded by the function belong to a Hessian that the helper
  // supplied itself.
  EXPECT_TRUE(f.compute_gradient(x, state.get(), g));
  EXPECT_EQ(f.seen_hessian_rows, 3);
  EXPECT_EQ(g(1), 6.0);
  EXPECT_TRUE(f.compute_hessian(x, state.get(), h));
  EXPECT_EQ(f.seen_gradient_length, 3);
  EXPECT_EQ(h(2, 1), 0.5);
  EXPECT_EQ(h(2, 2), 2.0);
  // The combined default calls compute_gradient_hessian once.
  f.calls = 0;
  double value = 0.0;
  EXPECT_TRUE(f.compute_value_gradient_hessian(x, state.get(), value, g, h));
  EXPECT_EQ(f.calls, 1);
  EXPECT_EQ(value, 1.0);

  // A failure of the joint operation has to come out of both separate ones, even though each
  // caller sees only half of the output.
  f.defined = false;
  EXPECT_FALSE(f.compute_gradient(x, state.get(), g));
  EXPECT_FALSE(f.compute_hessian(x, state.get(), h));

  // n = 0: empty scratch, the call is forwarded.
  f.defined = true;
  n_array<double, 1> empty;
  n_array<double, 1> g0;
  n_array<double, 2, linb::symmetric_structure> h0;
  f.calls = 0;
  EXPECT_TRUE(f.compute_gradient(empty, state.get(), g0));
  EXPECT_TRUE(f.compute_hessian(empty, state.get(), h0));
  // One joint call for each separate operation: n = 0 is not short-circuited.
  EXPECT_EQ(f.calls, 2);
  EXPECT_EQ(f.seen_gradient_length, 0);
}

// One constraint c(x) = 1 - |x|^2 >= 0.
class disc final : public constrained_objective_helper {
public:
  std::unique_ptr<evaluation_state> make_evaluation_state() const override { return std::make_unique<empty_state>(); }
  bool compute_evaluation_state(point_view, evaluation_state*) const override { return true; }
  bool compute_value(point_view, evaluation_state*, double& value) override {
    value = 0.0;
    return true;
  }
  bool compute_gradient_hessian(point_view x, evaluation_state*, gradient_view g, hessian_view h) override {
    for (long i = 0; i < x.extent(0); ++i) {
      g(i) = 1.0;
      for (long j = 0; j <= i; ++j) h(i, j) = 0.0;
    }
    return true;
  }
  std::int64_t num_constraints() const override { return 1; }
  bool compute_constraint_value(constraint_value_view c, evaluation_state*, point_view x) const override {
    c(0) = 1.0 - x(0) * x(0) - x(1) * x(1);
    return values_defined;
  }
  // The constraint is the last index: dc(i, k) and d2c(i, j, k) belong to constraint k. Both
  // off-diagonal entries are written because the test passes a plain three-dimensional array,
  // without symmetric structure.
  bool compute_constraint_gradient_hessian(constraint_gradient_view dc, constraint_hessian_view d2c,
                                           evaluation_state*, point_view x) const override {
    ++derivative_calls;
    dc(0, 0) = -2 * x(0);
    dc(1, 0) = -2 * x(1);
    d2c(0, 0, 0) = -2.0;
    d2c(1, 0, 0) = 0.0;
    d2c(0, 1, 0) = 0.0;
    d2c(1, 1, 0) = -2.0;
    return true;
  }
  bool values_defined = true;
  // Mutable because the constraint operations are const yet must count their calls.
  mutable int derivative_calls = 0;
};

TEST(constrained_objective, default_evaluates_values_then_derivatives) {
  disc f;
  n_array<double, 1> x{0.5, 0.25};
  auto state = f.make_evaluation_state();
  n_array<double, 1> c(1);
  n_array<double, 2> dc({2, 1});
  n_array<double, 3> d2c({2, 2, 1});
  EXPECT_TRUE(f.compute_constraint_value_gradient_hessian(c, dc, d2c, state.get(), x));
  // 0.25 + 0.0625 = 0.3125 is exact in binary, so the comparison needs no tolerance.
  EXPECT_EQ(c(0), 1.0 - 0.3125);
  // Column 0 is the gradient of c_0.
  EXPECT_EQ(dc(0, 0), -1.0);
  EXPECT_EQ(dc(1, 0), -0.5);
  EXPECT_EQ(d2c(1, 1, 0), -2.0);
  f.values_defined = false;
  // The earlier call counted once; starting again from zero lets the check below show that
  // undefined values stop the evaluation before the derivatives.
  f.derivative_calls = 0;
  EXPECT_FALSE(f.compute_constraint_value_gradient_hessian(c, dc, d2c, state.get(), x));
  EXPECT_EQ(f.derivative_calls, 0);
  // The helper's separate derivatives.
  n_array<double, 1> g(2);
  // disc defines no compute_gradient, so this call goes through the helper to
  // compute_gradient_hessian, which fills g with ones.
  EXPECT_TRUE(f.compute_gradient(x, state.get(), g));
  EXPECT_EQ(g(1), 1.0);
}

TEST(optimizer_error, messages_and_handlers) {
  // The generic parameter keeps the concrete type, so each throw raises the derived error itself.
  // Catching by reference through either base then still reaches the derived what(); a base-typed
  // parameter would slice the object and lose the name.
  auto check = [](auto error, char const* name) {
    EXPECT_STREQ(error.what(), name);
    try {
      throw error;
    } catch (std::exception const& e) {
      EXPECT_STREQ(e.what(), name);
    }
    try {
      throw error;
    } catch (optb::optimizer_error const& e) {
      EXPECT_STREQ(e.what(), name);
    }
  };
  check(optb::optimizer_error(), "optimizer_error");
  check(optb::optimizer_degenerate_error(), "optimizer_degenerate_error");
  check(optb::optimizer_undefined_error(), "optimizer_undefined_error");
  check(optb::optimizer_trust_region_collapse_error(), "optimizer_trust_region_collapse_error");
  check(optb::optimizer_subproblem_error(), "optimizer_subproblem_error");
}

// A memory resource distinct from the default one.
class counting_resource final : public std::pmr::memory_resource {
  void* do_allocate(std::size_t n, std::size_t a) override { return std::pmr::new_delete_resource()->allocate(n, a); }
  void do_deallocate(void* p, std::size_t n, std::size_t a) override {
    std::pmr::new_delete_resource()->deallocate(p, n, a);
  }
  // Equality is identity, so this resource differs from the default one although its memory comes
  // from new_delete_resource. A container therefore cannot take over a buffer across the two.
  bool do_is_equal(std::pmr::memory_resource const& o) const noexcept override { return &o == this; }
};

TEST(evaluation_viewable, moves_take_buffers_on_equal_resources_and_copy_otherwise) {
  evaluation_viewable<basvw::owner_kind> a;
  a.value = 2.5;
  a.gradient = n_array<double, 1>{1.0, 2.0};
  a.hessian.resize(2, 2);
  a.hessian(0, 0) = 1.0;
  a.hessian(1, 0) = 2.0;
  a.hessian(1, 1) = 3.0;
  // Taken before the moves, so that later addresses show whether the buffer changed hands or was
  // copied.
  double const* buffer = a.gradient.data();

  evaluation_viewable<basvw::owner_kind> b;
  b = std::move(a);
  EXPECT_EQ(b.value, 2.5);
  EXPECT_EQ(b.gradient.data(), buffer);
  EXPECT_EQ(b.hessian(1, 0), 2.0);

  // Declared before the objects that use it: locals are destroyed in reverse order, and those
  // objects still need it to release their memory.
  counting_resource other;
  evaluation_viewable<basvw::owner_kind> c(&other);
  // The target keeps its own resource, so the elements are copied into new memory and the address
  // changes.
  c = std::move(b);
  EXPECT_EQ(c.gradient.resource(), &other);
  EXPECT_NE(c.gradient.data(), buffer);
  EXPECT_EQ(c.gradient(1), 2.0);
  EXPECT_EQ(c.hessian(1, 1), 3.0);

  constrained_evaluation_viewable<basvw::owner_kind> k;
  k.constraint_values = n_array<double, 1>{-1.0};
  k.constraint_gradients.resize(2, 1);
  k.constraint_gradients(1, 0) = 4.0;
  k.value = 1.0;
  // The view refers to the storage of k, so it is read before k is moved from below.
  constrained_evaluation_viewable<basvw::const_view_kind> view(k);
  EXPECT_EQ(view.constraint_values(0), -1.0);
  EXPECT_EQ(view.constraint_gradients(1, 0), 4.0);
  EXPECT_EQ(view.value, 1.0);
  constrained_evaluation_viewable<basvw::owner_kind> moved(&other);
  moved = std::move(k);
  EXPECT_EQ(moved.constraint_gradients(1, 0), 4.0);
}

} // namespace
} // namespace telka::optj
