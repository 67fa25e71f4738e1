/*
 * Tests copying a plain record onto another memory resource through allocator_aware_helper, which
 * wraps the record as a base and adds a copy constructor taking an allocator. Owned arrays and
 * nested wrapped records must land on the given resource, while counts, views and references are
 * carried over unchanged. Counting resources show where each buffer was taken from and how often.
 */
#include "base/memory/allocator_aware_helper.hpp"

#include <memory_resource>

#include <gtest/gtest.h>

#include "base/memory/counting_resource.hpp"
#include "n_array/n_array.hpp"

namespace telka::basm {
namespace {

using telka::testkit::counting_resource;

// The shape of the sparse models' bookkeeping record: two owned arrays and
// three counts.
struct bookkeeping_data {
  n_array<long, 1> index;
  n_array<signed char, 1> sign;
  long on_count = 0;
  long signed_on_count = 0;
  long active_off_count = 0;
};

struct bookkeeper : allocator_aware_helper<bookkeeping_data> {
  using allocator_aware_helper::allocator_aware_helper;
};

// Two arrays and three counts make five; a member added to the record has to be reflected here.
static_assert(detail::count_members<bookkeeping_data>() == 5);

TEST(allocator_aware_helper, copies_owned_arrays_onto_the_new_resource_with_exact_capacity) {
  // The resources are declared before the records that use them, so they are destroyed last and
  // can check that every block came back.
  counting_resource source_resource, target;
  bookkeeping_data data{n_array<long, 1>(&source_resource), n_array<signed char, 1>(&source_resource), 2, 1, 1};
  data.index.resize(8);
  data.index.resize(4); // capacity 8, extent 4
  for (long k = 0; k < 4; ++k) data.index(k) = 10 + k;
  data.sign.resize(3);
  data.sign(0) = -1;
  data.sign(1) = 0;
  data.sign(2) = 1;
  bookkeeper original(std::move(data));
  bookkeeper copy(original, std::pmr::polymorphic_allocator<std::byte>(&target));
  EXPECT_EQ(copy.index.resource(), &target);
  EXPECT_EQ(copy.sign.resource(), &target);
  // The copy is sized by the extent of 4, not by the source's capacity of 8.
  EXPECT_EQ(copy.index.capacity(), 4);
  EXPECT_EQ(copy.index.extent(), 4);
  EXPECT_EQ(copy.index(3), 13);
  EXPECT_EQ(copy.sign(0), -1);
  EXPECT_EQ(copy.sign(2), 1);
  EXPECT_NE(copy.index.data(), original.index.data());
  EXPECT_EQ(copy.on_count, 2);
  EXPECT_EQ(copy.signed_on_count, 1);
  EXPECT_EQ(copy.active_off_count, 1);
  // One block for each of the two arrays; the counts need none.
  EXPECT_EQ(target.allocations, 2);
  EXPECT_EQ(target.last_alignment, 64u);
  // The original keeps its own buffers.
  EXPECT_EQ(original.index.resource(), &source_resource);
  EXPECT_EQ(original.index.capacity(), 8);
}

TEST(allocator_aware_helper, an_empty_array_keeps_its_extents_without_a_buffer) {
  counting_resource target;
  bookkeeper original(bookkeeping_data{n_array<long, 1>(), n_array<signed char, 1>(), 0, 0, 0});
  bookkeeper copy(original, std::pmr::polymorphic_allocator<std::byte>(&target));
  EXPECT_EQ(copy.index.data(), nullptr);
  EXPECT_EQ(copy.index.extent(), 0);
  EXPECT_EQ(copy.index.resource(), &target);
  // Empty arrays take the new resource without asking it for memory.
  EXPECT_EQ(target.allocations, 0);
}

// References and views are copied as they are; a nested allocator-aware
// record is copied onto the same resource.
struct objective_data {
  n_array_view<double const, 1> warm_start;
  long regularized = 0;
  bookkeeper const& tracker;
  bookkeeper indexes;
  n_array<double, 2> owned;
};

struct objective : allocator_aware_helper<objective_data> {
  using allocator_aware_helper::allocator_aware_helper;
};

TEST(allocator_aware_helper, references_and_views_stay_while_owners_move_to_the_resource) {
  counting_resource target;
  // The copy will still point at start and tracker, so both are declared before it and outlive it.
  n_array<double, 1> start{1, 2};
  bookkeeper tracker(bookkeeping_data{n_array<long, 1>{1, 2}, n_array<signed char, 1>(), 1, 0, 0});
  objective original(objective_data{start.view(), 3, tracker,
                                    bookkeeper(bookkeeping_data{n_array<long, 1>{7}, n_array<signed char, 1>(), 0, 0, 0}),
                                    n_array<double, 2>({2, 2}, 0.5)});
  objective copy(original, std::pmr::polymorphic_allocator<std::byte>(&target));
  EXPECT_EQ(copy.warm_start.data(), start.data());
  EXPECT_EQ(copy.regularized, 3);
  EXPECT_EQ(&copy.tracker, &tracker);
  EXPECT_EQ(copy.indexes.index.resource(), &target);
  EXPECT_EQ(copy.indexes.index(0), 7);
  EXPECT_EQ(copy.owned.resource(), &target);
  EXPECT_EQ(copy.owned(1, 1), 0.5);
  // The two blocks belong to indexes.index and owned; the empty sign array needs none, and tracker
  // is only referred to.
  EXPECT_EQ(target.allocations, 2);
}

} // namespace
} // namespace telka::basm
