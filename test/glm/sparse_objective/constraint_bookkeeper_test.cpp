/*
 * Checks how a constraint_bookkeeper keeps weight indices in one index_vector, split into on,
 * active off and inactive off parts, and how its moves carry an index from one part to another.
 * Small helpers copy the parts into std::vectors, and sample_bookkeeper gives several tests the
 * same nine-weight start. A signed on weight counts as one constraint and an active off weight as
 * two, so the tests follow the counts as well as the order.
 */
#include "glm/sparse_objective/constraint_bookkeeper.hpp"

#include <memory_resource>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace telka::glmc {
namespace {

template <class V>
std::vector<typename V::value_type> list_of(V const& v) {
  return std::vector<typename V::value_type>(v.begin(), v.end());
}

std::vector<long> on_of(constraint_bookkeeper const& b) { return list_of(b.on_constraint_vector()); }
// Widens the signed char signs to int, so that they compare with std::vector<int> literals and a
// failure prints numbers instead of characters.
std::vector<int> signs_of(constraint_bookkeeper const& b) {
  auto s = b.on_constraint_sign_vector();
  return {s.begin(), s.end()};
}
std::vector<long> active_of(constraint_bookkeeper const& b) { return list_of(b.active_off_constraint_vector()); }
std::vector<long> inactive_of(constraint_bookkeeper const& b) {
  return list_of(b.inactive_off_constraint_vector());
}

// on {1 (+1), 4 (0), 6 (-1)}, active off {2, 7}, inactive off {0, 3, 5, 8}.
constraint_bookkeeper sample_bookkeeper(std::pmr::memory_resource* resource = std::pmr::get_default_resource()) {
  // The three lists are disjoint, each ascending, and together hold 0 to 8 once; entry i of signs
  // belongs to entry i of on.
  n_array<long, 1> on{1, 4, 6};
  n_array<signed char, 1> signs(3);
  signs(0) = 1;
  signs(1) = 0;
  signs(2) = -1;
  n_array<long, 1> active{2, 7};
  n_array<long, 1> inactive{0, 3, 5, 8};
  return constraint_bookkeeper(on, signs, active, inactive, resource);
}

TEST(constraint_bookkeeper_test, a_new_bookkeeper_has_every_weight_inactive_off) {
  constraint_bookkeeper b(5);
  EXPECT_EQ(inactive_of(b), (std::vector<long>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(on_of(b).empty());
  EXPECT_TRUE(active_of(b).empty());
  EXPECT_EQ(b.num_inactive_off_constraints(), 5);
  EXPECT_EQ(b.num_constraints(), 0);
}

TEST(constraint_bookkeeper_test, built_from_lists) {
  auto b = sample_bookkeeper();
  EXPECT_EQ(list_of(b.index_vector), (std::vector<long>{1, 4, 6, 2, 7, 0, 3, 5, 8}));
  EXPECT_EQ(signs_of(b), (std::vector<int>{1, 0, -1}));
  EXPECT_EQ(b.num_on(), 3);
  EXPECT_EQ(b.num_signed_on(), 2);
  EXPECT_EQ(b.num_active_off(), 2);
  EXPECT_EQ(b.num_inactive_off_constraints(), 4);
  // Two signed on weights plus two constraints for each of the two active off weights: 2 + 2 * 2 =
  // 6. The on weight 4 has sign 0 and is left out.
  EXPECT_EQ(b.num_constraints(), 6);
}

// The moves form one sequence, each starting from the state the previous one left, so a changed
// step alters the expected lists of all later ones.
TEST(constraint_bookkeeper_test, moves_keep_every_part_sorted) {
  auto b = sample_bookkeeper();
  // Inactive 5 (k = 2) turns on with +1, between 4 and 6.
  EXPECT_EQ(b.flip_inactive_off_to_on(2, 1), 2);
  EXPECT_EQ(list_of(b.index_vector), (std::vector<long>{1, 4, 5, 6, 2, 7, 0, 3, 8}));
  EXPECT_EQ(signs_of(b), (std::vector<int>{1, 0, 1, -1}));
  EXPECT_EQ(b.num_signed_on(), 3);

  // Active-off 7 (k = 1) turns on with -1, at the end.
  EXPECT_EQ(b.flip_active_off_to_on(1, -1), 4);
  EXPECT_EQ(list_of(b.index_vector), (std::vector<long>{1, 4, 5, 6, 7, 2, 0, 3, 8}));
  EXPECT_EQ(signs_of(b), (std::vector<int>{1, 0, 1, -1, -1}));
  EXPECT_EQ(b.num_active_off(), 1);

  // On 4 (position 1, sign 0) turns off: position 2 in {0, 3, 4, 8}.
  EXPECT_EQ(b.flip_on_to_off(1), 2);
  EXPECT_EQ(list_of(b.index_vector), (std::vector<long>{1, 5, 6, 7, 2, 0, 3, 4, 8}));
  EXPECT_EQ(signs_of(b), (std::vector<int>{1, 1, -1, -1}));
  // The count stays 4 although an on weight left, because weight 4 carried no sign.
  EXPECT_EQ(b.num_signed_on(), 4);

  // Inactive 8 (k = 3) becomes active off after 2: whole-vector position 5.
  EXPECT_EQ(b.activate_off_constraint(3), 5);
  EXPECT_EQ(active_of(b), (std::vector<long>{2, 8}));
  EXPECT_EQ(inactive_of(b), (std::vector<long>{0, 3, 4}));
  // Inactive 0 becomes active off before 2.
  EXPECT_EQ(b.activate_off_constraint(0), 4);
  EXPECT_EQ(active_of(b), (std::vector<long>{0, 2, 8}));
  // Four signed on weights, and 2 * 3 = 6 for the active off weights 0, 2 and 8.
  EXPECT_EQ(b.num_constraints(), 4 + 6);

  // The last on weight turns off: it goes after 4 at the end.
  EXPECT_EQ(b.flip_on_to_off(3), 2);
  EXPECT_EQ(on_of(b), (std::vector<long>{1, 5, 6}));
  EXPECT_EQ(inactive_of(b), (std::vector<long>{3, 4, 7}));
  EXPECT_EQ(signs_of(b), (std::vector<int>{1, 1, -1}));

  // Merges the active off {0, 2, 8} into the inactive {3, 4, 7} in ascending order; the on part
  // stays.
  b.deactivate_off_constraints();
  EXPECT_EQ(b.num_active_off(), 0);
  EXPECT_EQ(inactive_of(b), (std::vector<long>{0, 2, 3, 4, 7, 8}));
  EXPECT_EQ(on_of(b), (std::vector<long>{1, 5, 6}));
  EXPECT_EQ(b.num_constraints(), 3);
}

TEST(constraint_bookkeeper_test, an_unsigned_weight_adds_no_constraint) {
  constraint_bookkeeper b(4);
  // The result is the place in the on part, 0 since that was empty; the flip back below returns 3,
  // the place of weight 3 in {0, 1, 2, 3}.
  EXPECT_EQ(b.flip_inactive_off_to_on(3, 0), 0);
  EXPECT_EQ(b.num_on(), 1);
  EXPECT_EQ(b.num_signed_on(), 0);
  EXPECT_EQ(b.num_constraints(), 0);
  EXPECT_EQ(b.flip_on_to_off(0), 3);
  EXPECT_EQ(b.num_on(), 0);
  EXPECT_EQ(b.num_signed_on(), 0);
  EXPECT_EQ(inactive_of(b), (std::vector<long>{0, 1, 2, 3}));
}

TEST(constraint_bookkeeper_test, flipping_a_constraint) {
  struct flip_case {
    long c;
    bool turned_on;
    // For a weight that turns on, its new place in the on part; for one that turns off, the place
    // it had there before. Weight 6 reports 2, though it would stand at 3 in the inactive part {0,
    // 3, 5, 6, 8}.
    long position;
    std::vector<long> on;
    std::vector<int> signs;
    std::vector<long> active;
    std::string trace;
  };
  std::vector<flip_case> const cases{
      // The signed on weights are 1 and 6 (4 has no sign).
      {0, false, 0, {4, 6}, {0, -1}, {2, 7}, "flip constraint: 0\nflipping on -> off: 1\n"},
      {1, false, 2, {1, 4}, {1, 0}, {2, 7}, "flip constraint: 1\nflipping on -> off: 6\n"},
      // Lower constraints of 2 and 7, then their upper ones.
      {2, true, 1, {1, 2, 4, 6}, {1, -1, 0, -1}, {7}, "flip constraint: 2\n"},
      {3, true, 3, {1, 4, 6, 7}, {1, 0, -1, -1}, {2}, "flip constraint: 3\n"},
      {4, true, 1, {1, 2, 4, 6}, {1, 1, 0, -1}, {7}, "flip constraint: 4\n"},
      {5, true, 3, {1, 4, 6, 7}, {1, 0, -1, 1}, {2}, "flip constraint: 5\n"},
  };
  for (auto const& f : cases) {
    auto b = sample_bookkeeper();
    // Both outputs start at values the call must overwrite, so a position or flag left unset fails
    // the case.
    long position = -1;
    bool turned_on = !f.turned_on;
    ::testing::internal::CaptureStdout();
    b.flip_active_constraint(position, turned_on, f.c);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), f.trace) << f.c;
    EXPECT_EQ(turned_on, f.turned_on) << f.c;
    EXPECT_EQ(position, f.position) << f.c;
    EXPECT_EQ(on_of(b), f.on) << f.c;
    EXPECT_EQ(signs_of(b), f.signs) << f.c;
    EXPECT_EQ(active_of(b), f.active) << f.c;
  }
}

TEST(constraint_bookkeeper_test, a_copy_lives_on_the_given_resource) {
  // Declared before the copy so that it is destroyed after it; the copy's vectors use its memory.
  std::pmr::monotonic_buffer_resource resource;
  auto b = sample_bookkeeper();
  constraint_bookkeeper copy(b, &resource);
  EXPECT_EQ(copy.index_vector.resource(), &resource);
  EXPECT_EQ(copy.sign_vector.resource(), &resource);
  EXPECT_EQ(list_of(copy.index_vector), list_of(b.index_vector));
  EXPECT_EQ(signs_of(copy), signs_of(b));
  EXPECT_EQ(copy.num_signed_on(), 2);
  EXPECT_EQ(copy.num_active_off(), 2);
  copy.flip_on_to_off(0);
  EXPECT_EQ(on_of(b), (std::vector<long>{1, 4, 6}));
}

} // namespace
} // namespace telka::glmc
