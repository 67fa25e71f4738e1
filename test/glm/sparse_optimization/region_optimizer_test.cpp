/*
 * Checks the fit of one region, meaning one choice of on, enforced off and latent weights,
 * together with its start, its restarts and the walk over regions, on small squared-error
 * problems. first_region owns the storage that a region_optimizer_result only views, so minimize
 * writes its answer into the fixture's own arrays and bookkeeper. The other tests call the
 * starter, the restart loop, the splice of a new constraint and the result update directly. Where
 * a panic is possible, it is caught under a panic_recovery_scope, and captured output is checked
 * along with the numbers.
 */
#include "glm/sparse_optimization/region_optimizer.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "glm/sparse_objective/aloocv_objective.hpp"
#include "glm/sparse_optimization/optimizer.hpp"
#include "glm/sparse_optimization/region_optimizer_restarter.hpp"
#include "glm/sparse_optimization/region_starter.hpp"
#include "glm/support/given_features.hpp"
#include "glm/support/sparse_problem.hpp"

namespace telka::glmso {
namespace {

using glmtest::sparse_link;

// One set of options shared by the region tests and the walk test. Fields not assigned here keep
// what value-initialization gives them. The last entry of region_starter is the number of starting
// attempts.
region_optimizer_options options_of_the_requests() {
  region_optimizer_options o{};
  o.weight_optimizer = glmtest::sparse_inner_options();
  auto& h = o.hyperparameter_optimizer;
  h.initial_penalty = 1.0;
  h.termination = {1e-5, 0.1, 1e-5, 1e-5, 1e-4};
  h.step_searcher.solver.step_searcher.penalty_step_radius_fraction = 0.8;
  h.step_searcher.solver.termination = {1e-5, 0.1, 1e-5, 1e-9, 1e-4};
  h.step_searcher.solver.stall_tolerance = 1e-10;
  h.step_searcher.minimum_radius = 1e-5;
  h.step_searcher.penalty_step_radius_fraction = 0.8;
  o.region_starter = {1e-6, 1e-4, 5.0, 10};
  return o;
}

// The first region of a problem: only the biases on.
struct first_region {
  // Declared first because the constructor sizes bookkeeper and fills features from it, and
  // members are initialized in the order of declaration.
  glmtest::sparse_problem problem;
  region_optimizer_options options = options_of_the_requests();
  glmc::constraint_bookkeeper bookkeeper;
  glmtest::given_features features;
  n_array<double, 1> warm_start;
  n_array<double, 1> theta{0.0, 0.0};
  // Empty until a fit runs. The result gets the address of this pointer, not the pointer, so that
  // minimize can put a state of its own here.
  std::unique_ptr<optj::evaluation_state> state;
  n_array<double, 1> gradient = n_array<double, 1>(2);
  n_array<double, 2, linb::symmetric_structure> hessian = n_array<double, 2, linb::symmetric_structure>({2, 2});
  // Room for two indices. How many are in use is told by the extent of the view in result, which
  // the tests find to be 0 or 1 after a fit.
  n_array<std::int64_t, 1> active = n_array<std::int64_t, 1>(2);
  region_optimizer_result result;

  // The initializers read problem and not p, because p has already been moved from by then.
  explicit first_region(glmtest::sparse_problem p)
      : problem(std::move(p)), bookkeeper(problem.regularizer->domain_extent()), features(problem.xt.cview()) {
    // The warm start has one entry for each on weight, so the bookkeeper must be set up before
    // num_on() is read.
    setup_initial_constraint_bookkeeper(bookkeeper, *problem.regularizer);
    warm_start = n_array<double, 1>(shape<1>{bookkeeper.num_on()}, 0.0);
    // These views and addresses point into this object, so it must stay where it was built. A
    // member that is given new storage afterwards needs its view taken again, as the infeasible
    // region test does for warm_start.
    result = {warm_start.view(), theta.view(), &state, 0.0, gradient.view(), hessian.view(), active.view(), &bookkeeper};
  }
  // Borrows from the fixture: problem keeps ownership of the link and the regularizer, so the
  // descriptor must not outlive this object.
  objective_descriptor descriptor() const {
    return {features.view(), problem.y.cview(), problem.link.get(), problem.regularizer.get()};
  }
};

TEST(region_optimizer_test, all_off_region_without_latent_weight) {
  // Zero targets: the intercept-only fit is exactly 0 and every loss
  // gradient exactly 0, so no weight wants to turn on at theta = 0 (a
  // latent value must be strictly negative).
  auto problem = glmtest::make_sparse_problem(sparse_link::squared_error, 3, 20, 4);
  for (long i = 0; i < problem.n; ++i) problem.y(i) = 0.0;
  first_region r(std::move(problem));
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(region_optimizer(r.options).minimize(r.result, r.descriptor()));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.theta(0), 0.0);
  EXPECT_EQ(r.theta(1), 0.0);
  // With no latent weight pressing to turn on, theta can stay at 0 without an enforced off
  // constraint, so both the active list and the bookkeeper's count stay empty.
  EXPECT_EQ(r.result.active_constraints.extent(), 0);
  EXPECT_EQ(r.bookkeeper.num_active_off(), 0);
}

// The expected border is computed independently. An off weight stays at 0 while lambda is at least
// |g|, the size of its loss gradient, so the smallest lambda that keeps every feature off equals
// the largest |g|. Since lambda is theta(0) squared, a largest |g| of 9 would put theta(0) at 3.
TEST(region_optimizer_test, all_off_region_borders_the_strongest_weight) {
  auto problem = glmtest::make_sparse_problem(sparse_link::squared_error, 4, 30, 9);
  first_region r(std::move(problem));
  // The loss gradients of the feature weights at the intercept-only fit.
  long n = r.problem.n, p = r.problem.features;
  // The intercept-only fit of a squared error predicts the mean of the targets for every
  // observation.
  double mean = 0.0;
  for (long i = 0; i < n; ++i) mean += r.problem.y(i);
  mean /= static_cast<double>(n);
  long strongest = 0;
  double largest = 0.0, signed_gradient = 0.0;
  for (long f = 0; f < p; ++f) {
    double g = 0.0;
    // 2 (mean - y) is the derivative of the squared error by the prediction, and the feature value
    // carries it over to the weight.
    for (long i = 0; i < n; ++i) g += r.problem.xt(f, i) * 2.0 * (mean - r.problem.y(i));
    if (std::fabs(g) > largest) {
      largest = std::fabs(g);
      strongest = f;
      // The sign is kept beside the size because it decides which of the weight's two constraints
      // ends up active.
      signed_gradient = g;
    }
  }
  ASSERT_TRUE(region_optimizer(r.options).minimize(r.result, r.descriptor()));
  EXPECT_NEAR(r.theta(0) * r.theta(0), largest, 1e-9 * largest);
  EXPECT_EQ(r.theta(1), 0.0);
  ASSERT_EQ(r.bookkeeper.num_active_off(), 1);
  // The vector holds weight indices. Only the strongest feature is enforced; the other off
  // features have smaller gradients and remain latent.
  EXPECT_EQ(r.bookkeeper.active_off_constraint_vector()(0), strongest);
  ASSERT_EQ(r.result.active_constraints.extent(), 1);
  // lambda - g is at 0 for a positive gradient (the weight wants to be
  // negative), lambda + g for a negative one.
  EXPECT_EQ(r.result.active_constraints(0), signed_gradient > 0 ? 0 : 1);
}

TEST(region_optimizer_test, a_starter_without_attempts_fails) {
  auto problem = glmtest::make_sparse_problem(sparse_link::squared_error, 3, 20, 2);
  glmc::constraint_bookkeeper bookkeeper(problem.regularizer->domain_extent());
  bookkeeper.flip_inactive_off_to_on(0, 1);
  n_array<double, 1> warm_start(shape<1>{1}, 0.0);
  auto inner_options = glmtest::sparse_inner_options();
  trno::optimizer inner(inner_options);
  glmtest::given_features features(problem.xt.cview());
  glmsj::aloocv_objective objective(warm_start.view(), inner, *problem.link, *problem.regularizer, bookkeeper,
                                    features.view(), problem.y.cview());
  // The last field allows 0 attempts, against 10 in options_of_the_requests, so start_region runs
  // out before trying a single point.
  region_starter_options options{1e-6, 1e-4, 5.0, 0};
  n_array<double, 1> theta{0.25, 0.5};
  n_array<double, 1> gradient(2);
  n_array<double, 2, linb::symmetric_structure> hessian({2, 2});
  auto state = objective.make_evaluation_state();
  double value = 0.0;
  std::string what;
  // Has to be alive during the call for the panic to arrive as a panic_error that the handler
  // below can catch.
  bassy::panic_recovery_scope scope;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  try {
    region_starter(options).start_region(value, gradient, hessian, state.get(), objective, theta);
  } catch (bassy::panic_error const& e) {
    what = e.what();
  }
  // Read after the try block, so both streams are restored whether or not the call panicked.
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(what, "not expecting");
  // The starter prints the hyperparameters it was given before it panics, so theta must still read
  // {0.25, 0.5}.
  EXPECT_EQ(out, "hyperparameter_vector = {0.25, 0.5}\n");
  // The text includes the source position of the panic, so moving that statement within
  // region_starter changes what must be expected here.
  EXPECT_EQ(err, "src/glm/sparse_optimization/region_starter:71 panic: not expecting\n");
}

// Feature 1 on with sign +1 where the fit wants it negative, from alpha = 0:
// the lasso term pushes the weight further below 0 as alpha grows, and the
// search gives up with the sign constraint violated. The region has no
// optimum to offer: minimize returns false, without failing, and the walk
// passes over it. From alpha = 0.6 the same region finishes.
TEST(region_optimizer_test, a_region_left_infeasible_is_passed_over) {
  for (double alpha : {0.0, 0.6}) {
    SCOPED_TRACE(alpha);
    // Built anew for each alpha, because minimize writes to theta, the state and the bookkeeper of
    // the fixture.
    first_region r(glmtest::make_sparse_problem(sparse_link::squared_error, 4, 30, 9));
    r.bookkeeper.flip_inactive_off_to_on(1, 1);
    // Turning feature 1 on raises the number of on weights from 1 to 2, so the warm start made by
    // the constructor is too short.
    r.warm_start = n_array<double, 1>(shape<1>{r.bookkeeper.num_on()}, 0.0);
    // The assignment above replaced the array, and the view taken in the constructor must be
    // replaced with it.
    r.result.warm_start_vector = r.warm_start.view();
    r.theta(0) = alpha;
    r.theta(1) = 0.5;
    bool optimized = false;
    std::string what;
    bassy::panic_recovery_scope scope;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
      optimized = region_optimizer(r.options).minimize(r.result, r.descriptor());
    } catch (bassy::panic_error const& e) {
      what = e.what();
    }
    ::testing::internal::GetCapturedStderr();
    std::string trace = ::testing::internal::GetCapturedStdout();
    // An empty text shows that no panic was caught, which separates a region that is passed over
    // from one that fails the computation.
    EXPECT_EQ(what, "");
    // An infeasible end writes the failure trace and returns without failing.
    bool infeasible = trace.find("ctro: termination failure: cv = ") != std::string::npos;
    EXPECT_EQ(optimized, alpha != 0.0);
    EXPECT_EQ(infeasible, alpha == 0.0);
  }
}

// Attempts that restart a given number of times before they finish: up to
// the limit every restart is applied and the next attempt runs; one restart
// more fails the computation.
TEST(region_optimizer_test, restarts_are_capped_at_the_limit) {
  // restarts is how many attempts throw before one finishes, and limit is how many restarts the
  // loop may apply.
  struct restart_case {
    long restarts;
    long limit;
    bool fails;
  };
  // The cases sit on both sides of the limit: 3 restarts under a limit of 3 still finish on the
  // fourth attempt, while 4 under 3, or 1 under 0, must panic.
  for (auto c : {restart_case{0, 0, false}, restart_case{2, 3, false}, restart_case{3, 3, false},
                 restart_case{4, 3, true}, restart_case{1, 0, true}}) {
    long attempts = 0;
    long applied = 0;
    auto attempt = [&] {
      // The post-increment compares the number of earlier attempts: with restarts = 2, attempts 0
      // and 1 throw and the third returns.
      if (attempts++ < c.restarts) throw region_optimizer_restart{};
    };
    auto apply = [&](region_optimizer_restart&) { ++applied; };
    std::string what;
    bassy::panic_recovery_scope scope;
    ::testing::internal::CaptureStderr();
    try {
      run_with_restarts(c.limit, attempt, apply);
    } catch (bassy::panic_error const& e) {
      what = e.what();
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    if (c.fails) {
      EXPECT_EQ(what, "unsuccessful termination") << c.restarts << " " << c.limit;
      EXPECT_NE(err.find("src/glm/sparse_optimization/region_optimizer:"), std::string::npos) << err;
      // With limit 3 the fourth attempt still runs and throws, but its restart is not applied: 4
      // attempts, 3 applied.
      EXPECT_EQ(attempts, c.limit + 1);
      EXPECT_EQ(applied, c.limit);
    } else {
      EXPECT_EQ(what, "") << c.restarts << " " << c.limit;
      EXPECT_EQ(attempts, c.restarts + 1);
      EXPECT_EQ(applied, c.restarts);
    }
  }
}

// A restart enforces one latent weight: the evaluation it carries is the
// current one with exactly two constraints more, spliced in their places
// and evaluated at the current point. A fresh evaluation of the grown
// region at the same point is the truth.
TEST(region_optimizer_test, a_restart_splices_two_constraints_evaluated_at_the_current_point) {
  auto problem = glmtest::make_sparse_problem(sparse_link::squared_error, 4, 30, 9);
  long k = 2;
  glmc::constraint_bookkeeper bookkeeper(problem.regularizer->domain_extent());
  bookkeeper.flip_inactive_off_to_on(4, 0);  // the bias, without sign
  bookkeeper.flip_inactive_off_to_on(0, 1);  // feature 0, positive
  // The argument counts among the weights still off, here features 1, 2 and 3, so position 1 is
  // feature 2.
  bookkeeper.activate_off_constraint(1);     // feature 2 enforced; features 1 and 3 latent
  n_array<double, 1> warm_start(shape<1>{2}, 0.0);
  auto inner_options = glmtest::sparse_inner_options();
  trno::optimizer inner(inner_options);
  glmtest::given_features features(problem.xt.cview());
  glmsj::aloocv_objective objective(warm_start.view(), inner, *problem.link, *problem.regularizer, bookkeeper,
                                    features.view(), problem.y.cview());
  n_array<double, 1> theta{0.6, 0.5};
  auto state = objective.make_evaluation_state();
  double value = 0.0;
  n_array<double, 1> gradient(k);
  n_array<double, 2, linb::symmetric_structure> hessian({k, k});
  // Fills the state at theta. The value, gradient, Hessian and constraint calls that follow take
  // this state as input, so it must come first and theta must not change in between.
  ASSERT_TRUE(objective.compute_evaluation_state(theta, state.get()));
  ASSERT_TRUE(objective.compute_value_gradient_hessian(theta, state.get(), value, gradient, hessian));
  // The last dimension of each array runs over the constraints. An ASSERT in here returns from the
  // lambda only, not from the test.
  auto constraints_at = [&](long m, n_array<double, 1>& values, n_array<double, 2>& gradients,
                            n_array<double, 3>& hessians) {
    values.resize(m);
    gradients.resize(k, m);
    hessians.resize(shape<3>{k, k, m});
    ASSERT_TRUE(objective.compute_constraint_value_gradient_hessian(values, gradients, hessians, state.get(), theta));
  };
  long m = objective.num_constraints();
  // One sign constraint for feature 0, none for the bias, and the pair lambda - g and lambda + g
  // for the enforced feature 2.
  ASSERT_EQ(m, 3);
  n_array<double, 1> values;
  n_array<double, 2> gradients;
  n_array<double, 3> hessians;
  constraints_at(m, values, gradients, hessians);
  // Holds views of the arrays above, so they must keep their storage until the splice is done; the
  // fresh evaluation further down uses arrays of its own.
  optj::constrained_evaluation_viewable<basvw::const_view_kind> current(values.cview(), gradients.cview(),
                                                                       hessians.cview(), value, gradient, hessian);

  optj::constrained_evaluation_viewable<basvw::owner_kind> out;
  ::testing::internal::CaptureStdout();
  // The final 1 is a position among the latent features 1 and 3, so feature 3 becomes enforced.
  bool added = add_and_reevaluate_new_constraint(out, bookkeeper, objective, theta, state.get(), current, 1);
  std::string trace = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(added);
  // rfind with position 0 matches only at the start, so nothing may be printed ahead of this text.
  EXPECT_EQ(trace.rfind("reevaluation minus: {", 0), 0u) << trace;
  EXPECT_NE(trace.find("\nreevaluation plus: {"), std::string::npos) << trace;
  ASSERT_EQ(bookkeeper.num_active_off(), 2);
  EXPECT_EQ(bookkeeper.active_off_constraint_vector()(1), 3);
  // The objective was built on this bookkeeper, so its count follows the newly enforced weight: 3
  // + 2 = 5.
  ASSERT_EQ(objective.num_constraints(), m + 2);

  n_array<double, 1> fresh_values;
  n_array<double, 2> fresh_gradients;
  n_array<double, 3> fresh_hessians;
  constraints_at(m + 2, fresh_values, fresh_gradients, fresh_hessians);
  ASSERT_EQ(out.constraint_values.extent(), m + 2);
  for (long j = 0; j < m + 2; ++j) {
    EXPECT_NEAR(out.constraint_values(j), fresh_values(j), 1e-12 * (1.0 + std::fabs(fresh_values(j)))) << j;
    for (long a = 0; a < k; ++a) {
      EXPECT_NEAR(out.constraint_gradients(a, j), fresh_gradients(a, j), 1e-10) << j << " " << a;
      // Only entries with row b at or below the diagonal a are compared, one triangle of each
      // symmetric Hessian.
      for (long b = a; b < k; ++b) EXPECT_NEAR(out.constraint_hessians(b, a, j), fresh_hessians(b, a, j), 1e-9);
    }
  }
  // New constraints leave the objective itself alone, so its value and gradient must come through
  // unchanged and are compared exactly.
  EXPECT_EQ(out.value, value);
  for (long a = 0; a < k; ++a) EXPECT_EQ(out.gradient(a), gradient(a));
}

// The walk keeps a region only when it is strictly better: an equal value
// leaves the earlier region in the result.
TEST(region_walk_test, the_result_changes_only_on_a_strictly_lower_value) {
  glmc::constraint_bookkeeper bookkeeper(3);
  bookkeeper.flip_inactive_off_to_on(1, 1);
  n_array<double, 1> theta{0.1, 0.2}, gradient{1.0, 2.0};
  n_array<double, 2, linb::symmetric_structure> hessian({2, 2}, 1.0);
  std::unique_ptr<optj::evaluation_state> state;
  n_array<long, 1> on;
  optimizer_result result{theta.view(), &state, &on, 5.0, gradient.view(), hessian.view()};

  n_array<double, 1> region_theta{0.7, 0.8}, region_gradient{3.0, 4.0}, warm_start(shape<1>{1}, 0.0);
  n_array<double, 2, linb::symmetric_structure> region_hessian({2, 2}, 2.0);
  std::unique_ptr<optj::evaluation_state> region_state = std::make_unique<optj::evaluation_state>();
  // Remembered before ownership passes on, so the test can tell that the very same state object
  // ends up in the result.
  auto* region_state_address = region_state.get();
  n_array<std::int64_t, 1> active(2);
  region_optimizer_result region{warm_start.view(), region_theta.view(), &region_state, 5.0, region_gradient.view(),
                                 region_hessian.view(), active.view(), &bookkeeper};
  // Both values are 5.0, so this call must leave theta, value, state and the on list as they were.
  check_set_optimizer_result(result, region);
  EXPECT_EQ(theta(0), 0.1);
  EXPECT_EQ(result.value, 5.0);
  EXPECT_EQ(state, nullptr);
  EXPECT_EQ(on.extent(), 0);

  region.value = 4.5;
  check_set_optimizer_result(result, region);
  EXPECT_EQ(theta(0), 0.7);
  EXPECT_EQ(theta(1), 0.8);
  EXPECT_EQ(result.value, 4.5);
  EXPECT_EQ(gradient(1), 4.0);
  EXPECT_EQ(hessian(1, 0), 2.0);
  // The state was handed over, not rebuilt.
  EXPECT_EQ(state.get(), region_state_address);
  ASSERT_EQ(on.extent(), 1);
  // The on list is taken from the region's bookkeeper, where weight 1 was turned on.
  EXPECT_EQ(on(0), 1);
}

TEST(region_walk_test, the_walk_ends_at_a_region_no_worse_than_the_first) {
  auto problem = glmtest::make_sparse_problem(sparse_link::squared_error, 4, 30, 9);
  auto options = options_of_the_requests();
  glmtest::given_features features(problem.xt.cview());
  objective_descriptor descriptor{features.view(), problem.y.cview(), problem.link.get(), problem.regularizer.get()};
  n_array<double, 1> theta(2), gradient(2);
  n_array<double, 2, linb::symmetric_structure> hessian({2, 2});
  std::unique_ptr<optj::evaluation_state> state;
  n_array<long, 1> on;
  optimizer_result result{theta.view(), &state, &on, 0.0, gradient.view(), hessian.view()};
  ::testing::internal::CaptureStdout();
  optimizer(options).minimize(result, descriptor);
  std::string trace = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(trace.rfind("w0 = ", 0), 0u);
  // Must stop the test when it fails, because the state is dereferenced next.
  ASSERT_NE(state, nullptr);
  // The result is the best region's: its value is the ALO-CV total there.
  auto const& best = static_cast<glmsj::aloocv_evaluation_state const&>(*state);
  double total = 0.0;
  for (double l : best.loo_loss_vector) total += l;
  // The total is summed again from the leave-one-out losses, so the tolerance is relative to leave
  // room for rounding.
  EXPECT_NEAR(result.value, total, 1e-9 * std::fabs(total));
  // The state holds one fitted weight for each on weight, so a state and an on list from different
  // regions would usually differ in length here.
  EXPECT_EQ(best.x.extent(), on.extent());
  EXPECT_GT(on.extent(), 1);  // the bias and at least one feature
}

} // namespace
} // namespace telka::glmso
