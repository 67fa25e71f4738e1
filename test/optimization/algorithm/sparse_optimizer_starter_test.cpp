/*
 * Checks how a sparse optimizer gets its starting point: which variables are switched on, which
 * values they begin with, and how an undefined objective is reported. Initiating a starter
 * evaluates the state and the split gradient, at the origin or at a given point, and keeps the
 * tracker, the active values and the inactive gradient. Computing the start parameters then
 * compares that gradient with the thresholds, applies the blacklist and gives newly active
 * variables the value zero. The objective is separable, so each gradient entry depends on one
 * variable alone. The tracker and the splicing of active vectors are also tested by themselves.
 */
#include "optimization/algorithm/sparse_optimizer_starter.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "optimization/algorithm/splice_active_vector.hpp"

namespace telka::opta {
namespace {

class empty_state final : public optj::evaluation_state {};

// f(x) = sum over all variables of 0.5 a_i x_i^2 + b_i x_i, inactive ones
// being 0, so the gradient of variable i is a_i x_i + b_i. Thresholds and
// blacklist are set by the test; each operation counts its calls.
class separable_quadratic final : public optj::sparse_objective {
public:
  separable_quadratic(std::vector<double> a, std::vector<double> b) : a_(std::move(a)), b_(std::move(b)) {}

  std::int64_t num_variables() const override { return static_cast<std::int64_t>(a_.size()); }
  // The view refers to the public vector and owns nothing, so assigning a new blacklist can
  // invalidate views taken earlier.
  n_array_view<long const, 1> variable_blacklist() const override {
    return {blacklist.data(), static_cast<long>(blacklist.size())};
  }
  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override {
    return std::make_unique<empty_state>();
  }
  // Copies both views into vectors, so the test can inspect them after the call has returned. They
  // are recorded before the flag is returned, hence also for an undefined state.
  bool compute_evaluation_state(optj::active_value_view x, optj::active_index_view active,
                                optj::evaluation_state*) const override {
    ++state_calls;
    last_active.assign(active.begin(), active.end());
    last_x.assign(x.begin(), x.end());
    return state_defined;
  }
  // Values are stored compactly: x(j) belongs to variable active(j). With active {1, 3, 5}, x(1)
  // is the value of variable 3 and is paired with a_[3] and b_[3].
  bool compute_value(optj::active_value_view x, optj::active_index_view active, optj::evaluation_state*,
                     double& value) override {
    value = 0.0;
    for (long j = 0; j < x.extent(); ++j) value += 0.5 * a_[active(j)] * x(j) * x(j) + b_[active(j)] * x(j);
    return true;
  }
  bool compute_gradient(optj::active_value_view x, optj::active_index_view active, optj::evaluation_state*,
                        optj::gradient_view g) override {
    for (long j = 0; j < x.extent(); ++j) g(j) = a_[active(j)] * x(j) + b_[active(j)];
    return true;
  }
  bool compute_hessian(optj::active_value_view x, optj::active_index_view active, optj::evaluation_state*,
                       optj::hessian_view h) override {
    for (long j = 0; j < x.extent(); ++j)
      for (long i = j; i < x.extent(); ++i) h(i, j) = i == j ? a_[active(j)] : 0.0;
    return true;
  }
  bool compute_gradient_hessian(optj::active_value_view x, optj::active_index_view active,
                                optj::evaluation_state* s, optj::gradient_view g, optj::hessian_view h) override {
    return compute_gradient(x, active, s, g) && compute_hessian(x, active, s, h);
  }
  bool compute_value_gradient_hessian(optj::active_value_view x, optj::active_index_view active,
                                      optj::evaluation_state* s, double& value, optj::gradient_view g,
                                      optj::hessian_view h) override {
    return compute_value(x, active, s, value) && compute_gradient_hessian(x, active, s, g, h);
  }
  void rebase(optj::active_value_view, optj::active_index_view, optj::evaluation_state*) override {}
  // An inactive variable is 0, so its a_i x_i term vanishes and its gradient is just b_i. Both
  // outputs are filled before the flag is returned, so an undefined gradient still leaves numbers
  // behind.
  bool compute_split_gradient(optj::active_value_view x, optj::active_index_view active, optj::evaluation_state*,
                              optj::active_index_view inactive, optj::gradient_view active_gradient,
                              optj::gradient_view inactive_gradient) const override {
    ++gradient_calls;
    for (long j = 0; j < x.extent(); ++j) active_gradient(j) = a_[active(j)] * x(j) + b_[active(j)];
    for (long j = 0; j < inactive.extent(); ++j) inactive_gradient(j) = b_[inactive(j)];
    return gradient_defined;
  }
  // This and the two combined forms below report undefined and write nothing. The tests that
  // expect a successful start therefore depend on the state and split gradient being asked for
  // separately.
  bool compute_split_gradient_hessian(optj::active_value_view, optj::active_index_view, optj::evaluation_state*,
                                      optj::active_index_view, optj::gradient_view, optj::gradient_view,
                                      optj::hessian_view) const override {
    return false;
  }
  bool compute_value_split_gradient(optj::active_value_view, optj::active_index_view, optj::evaluation_state*,
                                    optj::active_index_view, double&, optj::gradient_view,
                                    optj::gradient_view) override {
    return false;
  }
  bool compute_value_split_gradient_hessian(optj::active_value_view, optj::active_index_view,
                                            optj::evaluation_state*, optj::active_index_view, double&,
                                            optj::gradient_view, optj::gradient_view, optj::hessian_view) override {
    return false;
  }
  // The output is compact over the inactive list while threshold is indexed by variable number. A
  // test must therefore size threshold for all variables before computing start parameters; with
  // no variables the loop reads nothing.
  void compute_activation_thresholds(optj::active_index_view inactive,
                                     n_array_view<double, 1> thresholds) override {
    for (long j = 0; j < inactive.extent(); ++j) thresholds(j) = threshold[inactive(j)];
  }

  std::vector<double> threshold;
  std::vector<long> blacklist;
  bool state_defined = true;
  bool gradient_defined = true;
  mutable int state_calls = 0;
  mutable int gradient_calls = 0;
  mutable std::vector<long> last_active;
  mutable std::vector<double> last_x;

private:
  std::vector<double> a_;
  std::vector<double> b_;
};

// Copies any of the array or view types into a vector, so that results compare directly with
// literal lists.
template <class V>
std::vector<typename V::value_type> list_of(V const& v) {
  return std::vector<typename V::value_type>(v.begin(), v.end());
}

// The new flags and start values of compute_sparse_optimizer_start_parameters.
struct start_parameters {
  // One flag per variable, whereas y holds one value per active variable, in increasing variable
  // order.
  std::vector<bool> flags;
  std::vector<double> y;
};

start_parameters start_of(sparse_optimizer_starter const& starter, optj::sparse_objective& f) {
  long n = f.num_variables();
  n_array<bool, 1> flags(shape<1>{n}, false);
  // Room for all n variables, since that is the most that can become active. The filler -99
  // matches no expected value, so a slot left unwritten would show up in a comparison.
  n_array<double, 1> storage(shape<1>{n}, -99.0);
  n_array_view<double, 1> y = storage.view();
  compute_sparse_optimizer_start_parameters(starter, f, y, flags);
  // The call shortens y to the active count but must leave it on the caller's storage.
  EXPECT_EQ(y.data(), storage.data());
  return {list_of(flags), list_of(y)};
}

TEST(active_variable_tracker_test, all_active_and_from_flags) {
  optsp::active_variable_tracker all(4);
  EXPECT_EQ(all.num_active, 4);
  EXPECT_EQ(list_of(all.index_vector), (std::vector<long>{0, 1, 2, 3}));
  EXPECT_EQ(list_of(all.activity_vector), (std::vector<bool>{true, true, true, true}));

  optsp::active_variable_tracker none(n_array<bool, 1>(shape<1>{3}, false));
  EXPECT_EQ(none.num_active, 0);
  EXPECT_EQ(list_of(none.index_vector), (std::vector<long>{0, 1, 2}));

  // With flags on at 1 and 4 the index vector lists active variables first and inactive ones
  // after, each group ascending: {1, 4, 0, 2, 3}. num_active = 2 marks the split between the two
  // sub-vectors.
  n_array<bool, 1> flags(5);
  for (long i = 0; i < 5; ++i) flags(i) = i == 1 || i == 4;
  optsp::active_variable_tracker some(std::move(flags));
  EXPECT_EQ(some.num_active, 2);
  EXPECT_EQ(list_of(some.index_vector), (std::vector<long>{1, 4, 0, 2, 3}));
  EXPECT_EQ(list_of(some.active_index_vector()), (std::vector<long>{1, 4}));
  EXPECT_EQ(list_of(some.inactive_index_vector()), (std::vector<long>{0, 2, 3}));
}

TEST(active_variable_tracker_test, update_changes_only_on_a_difference) {
  n_array<bool, 1> flags(4);
  for (long i = 0; i < 4; ++i) flags(i) = i == 2;
  optsp::active_variable_tracker tracker(flags);
  // Kept to show at the end that a rebuild reuses the same buffer.
  long const* index_data = tracker.index_vector.data();
  // Scramble the ordering to see that an equal update does not rebuild it.
  tracker.index_vector(0) = 3;
  tracker.index_vector(3) = 2;
  EXPECT_FALSE(tracker.update_activities(flags));
  EXPECT_EQ(list_of(tracker.index_vector), (std::vector<long>{3, 0, 1, 2}));
  EXPECT_EQ(tracker.num_active, 1);

  flags(0) = true;
  flags(2) = false;
  flags(3) = true;
  // Now 0 and 3 are active, so the order is rebuilt from scratch as {0, 3} followed by {1, 2},
  // with no trace of the scrambled entries.
  EXPECT_TRUE(tracker.update_activities(flags));
  EXPECT_EQ(tracker.num_active, 2);
  EXPECT_EQ(list_of(tracker.index_vector), (std::vector<long>{0, 3, 1, 2}));
  EXPECT_EQ(list_of(tracker.activity_vector), (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(tracker.index_vector.data(), index_data);
}

TEST(sparse_optimizer_starter_test, origin_activates_strictly_above_threshold) {
  // Gradients at the origin are b; magnitudes 2, 1, 0.5, 3, 1 against
  // thresholds 1, 1, 0.25, NaN, 0.999.
  separable_quadratic f({1, 1, 1, 1, 1}, {-2, 1, 0.5, 3, -1});
  // Variable 4 has magnitude 1 just above 0.999, the counterpart of variable 1, whose magnitude
  // equals its threshold. The negative gradients of 0 and 4 show that the sign does not matter.
  f.threshold = {1.0, 1.0, 0.25, std::numeric_limits<double>::quiet_NaN(), 0.999};
  auto starter = initiate_sparse_optimizer_starter(f);
  EXPECT_EQ(f.state_calls, 1);
  EXPECT_EQ(f.gradient_calls, 1);
  // The origin is passed as an empty point with no active variables, not as a vector of zeros.
  EXPECT_TRUE(f.last_active.empty());
  EXPECT_EQ(starter.tracker.num_active, 0);
  EXPECT_EQ(list_of(starter.tracker.index_vector), (std::vector<long>{0, 1, 2, 3, 4}));
  EXPECT_EQ(starter.x.extent(), 0);
  // With nothing active, position j of the inactive gradient is variable j. The sign is kept here;
  // the magnitude matters only in the comparison with the threshold.
  EXPECT_EQ(list_of(starter.inactive_gradient), (std::vector<double>{-2, 1, 0.5, 3, -1}));

  auto start = start_of(starter, f);
  // Variable 1 sits exactly at its threshold and stays off; the NaN
  // threshold activates nothing.
  EXPECT_EQ(start.flags, (std::vector<bool>{true, false, true, false, true}));
  // Five slots shrink to three, one zero for each newly active variable.
  EXPECT_EQ(start.y, (std::vector<double>{0.0, 0.0, 0.0}));
}

TEST(sparse_optimizer_starter_test, nan_gradient_does_not_activate) {
  separable_quadratic f({1, 1}, {std::numeric_limits<double>::quiet_NaN(), -5});
  // A zero threshold is passed by any nonzero magnitude, so variable 1 turns on with 5 > 0.
  // Variable 0 stays off only because a comparison with NaN is false.
  f.threshold = {0.0, 0.0};
  auto starter = initiate_sparse_optimizer_starter(f);
  auto start = start_of(starter, f);
  EXPECT_EQ(start.flags, (std::vector<bool>{false, true}));
  EXPECT_EQ(start.y, (std::vector<double>{0.0}));
}

TEST(sparse_optimizer_starter_test, empty_problem) {
  separable_quadratic f({}, {});
  auto starter = initiate_sparse_optimizer_starter(f);
  // The objective is still evaluated once, even though there are no variables to start.
  EXPECT_EQ(f.state_calls, 1);
  EXPECT_EQ(f.gradient_calls, 1);
  EXPECT_EQ(starter.tracker.num_active, 0);
  EXPECT_EQ(starter.tracker.index_vector.extent(), 0);
  EXPECT_EQ(starter.inactive_gradient.extent(), 0);
  auto start = start_of(starter, f);
  EXPECT_TRUE(start.flags.empty());
  EXPECT_TRUE(start.y.empty());
}

TEST(sparse_optimizer_starter_test, active_values_are_kept_and_blacklist_wins) {
  // Active 1 (value 0.5), 3 (value -2) and 5 (value 7); inactive 0, 2, 4
  // with gradients b = 4, -4, 0.1 against thresholds 1.
  separable_quadratic f({1, 1, 1, 1, 1, 1}, {4, 0, -4, 0, 0.1, 0});
  f.threshold = std::vector<double>(6, 1.0);
  n_array<bool, 1> flags(6);
  for (long i = 0; i < 6; ++i) flags(i) = i % 2 == 1;
  optsp::active_variable_tracker tracker(std::move(flags));
  // Ordered like the active part of the tracker: the values of variables 1, 3 and 5.
  n_array<double, 1> x{0.5, -2.0, 7.0};
  // This overload fills an existing starter, so it is first built with a tracker of zero variables
  // and empty arrays.
  sparse_optimizer_starter starter(optsp::active_variable_tracker(0), n_array<double, 1>(), n_array<double, 1>());
  initiate_sparse_optimizer_starter(starter, f, std::move(x), std::move(tracker));
  EXPECT_EQ(f.last_active, (std::vector<long>{1, 3, 5}));
  EXPECT_EQ(f.last_x, (std::vector<double>{0.5, -2.0, 7.0}));
  EXPECT_EQ(starter.tracker.num_active, 3);
  EXPECT_EQ(list_of(starter.x), (std::vector<double>{0.5, -2.0, 7.0}));
  EXPECT_EQ(list_of(starter.inactive_gradient), (std::vector<double>{4, -4, 0.1}));

  auto start = start_of(starter, f);
  // Variables 0 and 2 turn on with magnitude 4 > 1, and 4 stays off with 0.1. Variable 1 stays on
  // although its own gradient, 1 * 0.5 + 0 = 0.5, is below 1: the threshold decides only about
  // inactive variables.
  EXPECT_EQ(start.flags, (std::vector<bool>{true, true, true, true, false, true}));
  // Values follow variable order 0, 1, 2, 3, 5, so the zeros of the new variables 0 and 2 fall
  // between the kept ones.
  EXPECT_EQ(start.y, (std::vector<double>{0.0, 0.5, 0.0, -2.0, 7.0}));

  // The blacklist removes an active variable (3) and a candidate (0).
  f.blacklist = {3, 0};
  start = start_of(starter, f);
  EXPECT_EQ(start.flags, (std::vector<bool>{false, true, true, false, false, true}));
  // Variables 1, 2 and 5 remain; the value -2 of variable 3 is dropped together with its flag.
  EXPECT_EQ(start.y, (std::vector<double>{0.5, 0.0, 7.0}));
}

// The failure text and the standard-error line of a starter call that fails.
struct failure {
  std::string what;
  std::string line;
};

// Runs the call with standard error captured and expects a panic to arrive as panic_error. The
// exception carries only the message, while the captured line also names the source position. If
// the call does not panic, what stays empty.
template <class F>
failure failure_of(F&& call) {
  bassy::panic_recovery_scope scope;
  failure result;
  ::testing::internal::CaptureStderr();
  try {
    call();
  } catch (bassy::panic_error const& e) {
    result.what = e.what();
  }
  result.line = ::testing::internal::GetCapturedStderr();
  return result;
}

TEST(sparse_optimizer_starter_test, undefined_start_fails) {
  // The expected lines contain source line numbers, so moving any of the four checks in that
  // source means updating 28, 34, 50 or 61 below.
  std::string const path = "src/optimization/algorithm/sparse_optimizer_starter_utility:";
  std::string const text = " panic: objective must be defined at origin\n";
  separable_quadratic f({1, 1}, {1, 1});

  // Builds new flags and a new starter on each run because the arguments are moved away. Capturing
  // f by reference lets both lambdas see the flags that are changed between runs.
  auto at_point = [&f] {
    n_array<bool, 1> flags(shape<1>{2}, false);
    flags(1) = true;
    sparse_optimizer_starter starter(optsp::active_variable_tracker(0), n_array<double, 1>(),
                                     n_array<double, 1>());
    initiate_sparse_optimizer_starter(starter, f, n_array<double, 1>{3.0},
                                      optsp::active_variable_tracker(std::move(flags)));
  };
  auto at_origin = [&f] { initiate_sparse_optimizer_starter(f); };

  f.state_defined = false;
  auto origin_state = failure_of(at_origin);
  // An undefined state must end the start before any gradient is computed.
  EXPECT_EQ(f.gradient_calls, 0);
  auto point_state = failure_of(at_point);
  f.state_defined = true;
  // With the state defined again, the start gets past its first check and fails at the gradient.
  f.gradient_defined = false;
  auto origin_gradient = failure_of(at_origin);
  auto point_gradient = failure_of(at_point);

  EXPECT_EQ(origin_state.what, "objective must be defined at origin");
  EXPECT_EQ(origin_state.line, path + "28" + text);
  EXPECT_EQ(origin_gradient.line, path + "34" + text);
  EXPECT_EQ(point_state.line, path + "50" + text);
  // The text says origin even for a start at a given point, so only the line number tells the four
  // failures apart.
  EXPECT_EQ(point_gradient.what, "objective must be defined at origin");
  EXPECT_EQ(point_gradient.line, path + "61" + text);
}

// The four forms of splice_active_vector on one case: old active {1, 2, 4}
// with values 10, 20, 40; new active {0, 2, 3, 4}; the fill gives 100 plus
// the variable's position in the old inactive list (0 -> 0, 3 -> 1).
TEST(splice_active_vector_test, all_four_forms) {
  n_array<bool, 1> old_flags(5), new_flags(5);
  for (long i = 0; i < 5; ++i) {
    old_flags(i) = i == 1 || i == 2 || i == 4;
    new_flags(i) = i != 1;
  }
  // Records each argument given to fill, to show that it runs once per newly active variable, in
  // increasing order.
  std::vector<long> positions;
  auto fill = [&positions](long u) {
    positions.push_back(u);
    return 100.0 + static_cast<double>(u);
  };
  // Variable 0 is new and gets 100 + 0, 2 keeps 20, 3 is new and gets 100 + 1, and 4 keeps 40. The
  // 10 of variable 1 disappears.
  std::vector<double> const expected{100.0, 20.0, 101.0, 40.0};
  n_array<double, 1> values{10.0, 20.0, 40.0};

  n_array<double, 1> storage(5);
  n_array_view<double, 1> out = storage.view();
  splice_active_vector(old_flags, new_flags, fill, values, out);
  EXPECT_EQ(list_of(out), expected);
  EXPECT_EQ(out.data(), storage.data());
  // Checked after the first form only, because positions is not cleared and the later forms append
  // to it.
  EXPECT_EQ(positions, (std::vector<long>{0, 1}));

  n_array<double, 1> owner;
  splice_active_vector(old_flags, new_flags, fill, values, owner);
  EXPECT_EQ(list_of(owner), expected);

  n_array<double, 1> in_place_storage(5);
  in_place_storage(0) = 10.0;
  in_place_storage(1) = 20.0;
  in_place_storage(2) = 40.0;
  // The view starts with three values and grows to four, so its storage must reach past its
  // current end. Order matters in place: writing front to back would put 101 into slot 2 before
  // the 40 there had moved to slot 3.
  n_array_view<double, 1> in_place(in_place_storage.data(), 3);
  splice_active_vector(old_flags, new_flags, fill, in_place);
  EXPECT_EQ(list_of(in_place), expected);

  // The owner grows from its three old values, keeping them.
  n_array<double, 1> in_place_owner{10.0, 20.0, 40.0};
  splice_active_vector(old_flags, new_flags, fill, in_place_owner);
  EXPECT_EQ(list_of(in_place_owner), expected);

  // Shrinking: only variable 2 stays.
  for (long i = 0; i < 5; ++i) new_flags(i) = i == 2;
  // Variable 2 is the second old active one, so its 20 moves from slot 1 to slot 0 and the owner
  // shrinks from three values to one.
  n_array<double, 1> shrinking{10.0, 20.0, 40.0};
  splice_active_vector(old_flags, new_flags, fill, shrinking);
  EXPECT_EQ(list_of(shrinking), (std::vector<double>{20.0}));
}

} // namespace
} // namespace telka::opta
