/*
 * Exercises managed_ptr, an owning pointer whose object lives in storage taken from a memory
 * resource, through emplacement, reset, moves and destruction. The tests put a rectangle behind a
 * managed_ptr<shape> on a counting_resource, then check the resource's counters against
 * instances::live, a count shared by the whole program that has to be back at zero when a test
 * ends. A move assignment depends on whether the two resources compare equal: equal ones pass the
 * block on, unequal ones make the object move into new storage. Resources are declared before the
 * pointers that use them, so that they are destroyed after them.
 */
#include "base/memory/managed_ptr.hpp"

#include <memory_resource>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "base/memory/counting_resource.hpp"

namespace telka::memmg {
namespace {

using telka::testkit::counting_resource;

struct shape {
  virtual ~shape() = default;
  virtual double area() const = 0;
};

// Counts live instances to show that every object is destroyed exactly once.
struct instances {
  static inline long live = 0;
  instances() { ++live; }
  instances(instances const&) { ++live; }
  ~instances() { --live; }
};

// Being polymorphic and the first base of rectangle, this part pushes shape away from the start of
// the object. No code changes tag, so it reads 7 in an intact rectangle, newly built or relocated.
struct tagged {
  virtual ~tagged() = default;
  long tag = 7;
};

// The shape part sits behind another base, so the object pointer is the
// storage plus a non-zero offset.
struct rectangle final : tagged, instances, shape {
  double w, h;
  rectangle(double w_, double h_) : w(w_), h(h_) {}
  // Relocation needs this constructor, since declaring it leaves rectangle without a copy
  // constructor. Passing other to instances runs the counting copy constructor, so live goes up by
  // one for the new object and comes down when the old one is destroyed.
  rectangle(rectangle&& other) noexcept : tagged(other), instances(other), shape(), w(other.w), h(other.h) {}
  double area() const override { return w * h; }
};

TEST(managed_ptr, is_constructed_empty_on_a_resource) {
  counting_resource r;
  managed_ptr<shape> p(&r);
  EXPECT_FALSE(p);
  EXPECT_EQ(p.get(), nullptr);
  EXPECT_EQ(p.resource(), &r);
  EXPECT_EQ(r.allocations, 0);
  // Two owners of one block would both give it back, so copying must not compile.
  static_assert(!std::is_copy_constructible_v<managed_ptr<shape>>);
  static_assert(!std::is_copy_assignable_v<managed_ptr<shape>>);
}

TEST(managed_ptr, emplace_allocates_from_the_resource_and_destruction_returns_it) {
  counting_resource r;
  {
    managed_ptr<shape> p(&r);
    auto& rect = p.emplace<rectangle>(2.0, 3.0);
    EXPECT_EQ(p->area(), 6.0);
    // Both sides go through void* to compare raw addresses; comparing shape* with rectangle*
    // directly would convert the pointer and hide the offset. The block starts at &rect, not at
    // get(), so releasing it cannot simply use the stored shape address.
    EXPECT_EQ(static_cast<void*>(p.get()), static_cast<void*>(static_cast<shape*>(&rect)));
    EXPECT_NE(static_cast<void*>(p.get()), static_cast<void*>(&rect));
    EXPECT_EQ(r.allocations, 1);
    // The request is made for the concrete type; sizeof(shape) would be too small for w, h and the
    // other bases.
    EXPECT_EQ(r.last_size, sizeof(rectangle));
    EXPECT_EQ(r.last_alignment, alignof(rectangle));
    EXPECT_EQ(instances::live, 1);
  }
  EXPECT_EQ(r.deallocations, 1);
  EXPECT_EQ(instances::live, 0);
}

TEST(managed_ptr, emplace_over_a_held_object_destroys_it_first) {
  counting_resource r;
  managed_ptr<shape> p(&r);
  p.emplace<rectangle>(1.0, 1.0);
  p.emplace<rectangle>(4.0, 5.0);
  EXPECT_EQ(p->area(), 20.0);
  EXPECT_EQ(instances::live, 1);
  // The second rectangle gets a block of its own although the sizes match: 2 allocations, 1
  // deallocation, 1 live object.
  EXPECT_EQ(r.allocations, 2);
  EXPECT_EQ(r.deallocations, 1);
  p.reset();
  EXPECT_FALSE(p);
  EXPECT_EQ(instances::live, 0);
  EXPECT_EQ(r.deallocations, 2);
}

TEST(managed_ptr, move_assignment_on_the_same_resource_takes_the_object_over) {
  counting_resource r;
  managed_ptr<shape> source(&r);
  managed_ptr<shape> destination(&r);
  source.emplace<rectangle>(2.0, 5.0);
  shape* object = source.get();
  destination = std::move(source);
  // An unchanged address and a single allocation show that only ownership moved and no second
  // rectangle was made.
  EXPECT_EQ(destination.get(), object);
  EXPECT_FALSE(source);
  EXPECT_EQ(r.allocations, 1);
  EXPECT_EQ(r.deallocations, 0);
  EXPECT_EQ(instances::live, 1);
}

TEST(managed_ptr, move_assignment_between_equal_resources_takes_the_object_over) {
  counting_resource a;
  // b counts separately but compares equal to a, which for memory resources means that either may
  // release what the other allocated.
  counting_resource b(counting_resource::equal_to, a);
  managed_ptr<shape> source(&a);
  managed_ptr<shape> destination(&b);
  source.emplace<rectangle>(2.0, 5.0);
  shape* object = source.get();
  destination = std::move(source);
  EXPECT_EQ(destination.get(), object);
  EXPECT_FALSE(source);
  // Assignment leaves the destination on its own resource, even when the object it takes came from
  // another.
  EXPECT_EQ(destination.resource(), &b);
  EXPECT_EQ(a.allocations, 1);
  EXPECT_EQ(b.allocations, 0);
  EXPECT_EQ(instances::live, 1);
  // The object came from a, which compares equal to b; b gives it back.
  destination.reset();
  EXPECT_EQ(b.deallocations, 1);
  EXPECT_EQ(a.live_blocks(), 0);
  EXPECT_EQ(instances::live, 0);
}

TEST(managed_ptr, move_assignment_between_unequal_resources_relocates_the_object) {
  counting_resource a, b;
  managed_ptr<shape> source(&a);
  managed_ptr<shape> destination(&b);
  destination.emplace<rectangle>(1.0, 1.0);
  source.emplace<rectangle>(3.0, 4.0);
  shape* old_object = source.get();
  destination = std::move(source);
  // The destination's old object went first; the source's object now lives
  // in b at the same offset from its storage, and a got its block back.
  EXPECT_FALSE(source);
  EXPECT_NE(destination.get(), old_object);
  EXPECT_EQ(destination->area(), 12.0);
  // The cast back from the shape part works only if a complete rectangle was constructed in the
  // new storage, not just its shape part.
  auto* rect = dynamic_cast<rectangle*>(destination.get());
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->tag, 7);
  EXPECT_TRUE(b.owns(rect));
  EXPECT_EQ(a.allocations, 1);
  EXPECT_EQ(a.deallocations, 1);
  // b served the 1 by 1 rectangle and then the relocated 3 by 4 one, and has released only the
  // first.
  EXPECT_EQ(b.allocations, 2);
  EXPECT_EQ(b.deallocations, 1);
  EXPECT_EQ(instances::live, 1);
  destination.reset();
  EXPECT_EQ(b.deallocations, 2);
  EXPECT_EQ(instances::live, 0);
}

TEST(managed_ptr, moving_an_empty_source_empties_the_destination) {
  counting_resource a, b;
  managed_ptr<shape> source(&a);
  managed_ptr<shape> destination(&b);
  destination.emplace<rectangle>(1.0, 1.0);
  // With nothing to relocate, the assignment still has to destroy the destination's old object, as
  // reset would.
  destination = std::move(source);
  EXPECT_FALSE(destination);
  EXPECT_EQ(b.deallocations, 1);
  EXPECT_EQ(instances::live, 0);
}

TEST(managed_ptr, self_move_assignment_keeps_the_object) {
  counting_resource r;
  managed_ptr<shape> p(&r);
  p.emplace<rectangle>(2.0, 2.0);
  auto& same = p;
  // Both sides are one object here, so emptying the destination before looking at the source would
  // lose the rectangle.
  p = std::move(same);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->area(), 4.0);
  EXPECT_EQ(r.deallocations, 0);
}

TEST(managed_ptr, move_construction_takes_the_resource_and_the_object) {
  counting_resource r;
  managed_ptr<shape> source(&r);
  source.emplace<rectangle>(2.0, 3.0);
  shape* object = source.get();
  managed_ptr<shape> moved(std::move(source));
  EXPECT_EQ(moved.get(), object);
  // A new pointer has no resource of its own to keep, so it adopts the source's and the object can
  // stay in place.
  EXPECT_EQ(moved.resource(), &r);
  EXPECT_FALSE(source);
  EXPECT_EQ(r.deallocations, 0);
}

TEST(managed_ptr, a_chain_of_relocations_balances_every_resource) {
  counting_resource a, b, c;
  {
    managed_ptr<shape> pa(&a), pb(&b), pc(&c);
    pa.emplace<rectangle>(1.5, 2.0);
    // Each hop joins unequal resources, so it allocates in the target and frees in the source. In
    // total a serves two blocks, the first and the last, while b and c serve one each.
    pb = std::move(pa);
    pc = std::move(pb);
    pa = std::move(pc);
    EXPECT_EQ(pa->area(), 3.0);
    EXPECT_FALSE(pb);
    EXPECT_FALSE(pc);
    EXPECT_EQ(instances::live, 1);
  }
  // The counts balance only after the inner block, because pa holds its last rectangle until then.
  for (auto* r : {&a, &b, &c}) EXPECT_EQ(r->allocations, r->deallocations);
  EXPECT_EQ(instances::live, 0);
}

} // namespace
} // namespace telka::memmg
