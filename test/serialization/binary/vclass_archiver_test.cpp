/*
 * Checks how objects are archived through a pointer to a polymorphic base: an 8-byte class id,
 * then the payload written by the operator& of the registered class. Registration ties an id to a
 * class under one base, and must happen before a pointer to that base is written or read. Objects
 * read back belong to the context attached to the reader. A failed lookup, a repeated registration
 * or an absent context is a panic, while input that is too short throws serialization_error.
 */
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "serialization/binary/buffer_reader.hpp"
#include "serialization/binary/pointer_codec.hpp"
#include "serialization/binary/write_buffer.hpp"

// Test-only hierarchies, registered by this file's static initialisers as a
// model's source file registers its classes.
namespace telka::srzb::test {

class shape_base : public serializable_tag {
public:
  virtual ~shape_base() = default;
  virtual double area() const = 0;
};

struct circle final : shape_base {
  double radius = 0;
  // With the factor 3.0, radius 2 gives exactly 12, so the tests can compare areas for equality.
  double area() const override { return 3.0 * radius * radius; }
};

struct rectangle : shape_base {
  long width = 0;
  long height = 0;
  double area() const override { return static_cast<double>(width * height); }
};

// Derives from a registered class without being registered itself; the
// archiver of its base accepts it.
struct square final : rectangle {};

// Has neither a registration nor an operator&, so writing one has to fail at the lookup.
struct triangle final : shape_base {
  double area() const override { return 0.5; }
};

class other_base : public serializable_tag {
public:
  virtual ~other_base() = default;
};

// Belongs to a separate hierarchy, which lets the tests use an id that is known under one base but
// not under the other.
struct other final : other_base {
  long value = 0;
};

// A composite whose payload holds a polymorphic pointer.
struct drawing_record {
  shape_base const* shape = nullptr;
  long layer = 0;
};

inline srzb::writer& operator&(srzb::writer& sink, circle const& c) { return sink & c.radius; }
inline srzb::reader& operator&(srzb::reader& source, circle& c) { return source & c.radius; }
// The reader below must take the fields in this same order, because the payload carries no names:
// swapped fields would go unnoticed. The operators are found through the namespace of their
// argument.
inline srzb::writer& operator&(srzb::writer& sink, rectangle const& r) { return sink & r.width & r.height; }
inline srzb::reader& operator&(srzb::reader& source, rectangle& r) { return source & r.width & r.height; }
inline srzb::writer& operator&(srzb::writer& sink, other const& o) { return sink & o.value; }
inline srzb::reader& operator&(srzb::reader& source, other& o) { return source & o.value; }

constexpr unsigned long long circle_id = 0x0047ed0021310d43;
constexpr unsigned long long rectangle_id = 0x9063513c0b1172d9;
constexpr unsigned long long other_id = 0xc98f4877f72b0966;

} // namespace telka::srzb::test

namespace telka::srzb {
template <> inline constexpr bool is_aggregate_record<test::drawing_record> = true;
} // namespace telka::srzb

namespace telka::srzb::test {
namespace {

// Initialising a variable at namespace scope is what makes the registration run without a call
// from a test.
bool const circle_registered = register_vclass_archiver<shape_base, circle>(circle_id);
bool const rectangle_registered = register_vclass_archiver<shape_base, rectangle>(rectangle_id);
bool const other_registered = register_vclass_archiver<other_base, other>(other_id);

std::vector<std::byte> archive(shape_base const* p) {
  std::vector<std::byte> bytes;
  write_buffer(bytes, p);
  return bytes;
}

// Returns the message of the panic, or "no panic" when the action completes, so a failed
// comparison shows what happened. The scope must exist before the action runs.
std::string panic_text(auto&& action) {
  bassy::panic_recovery_scope scope;
  try {
    action();
  } catch (bassy::panic_error const& e) {
    return e.what();
  }
  return "no panic";
}

TEST(vclass_archiver, registered_before_main) {
  EXPECT_TRUE(circle_registered && rectangle_registered && other_registered);
}

TEST(vclass_archiver, class_id_then_payload) {
  circle c;
  c.radius = 2.0;
  auto bytes = archive(&c);
  // The id comes lowest byte first, so 0x0047ed0021310d43 begins with 0x43. The last 8 bytes are
  // the radius 2.0, of which only the top byte, 0x40, is not zero.
  std::vector<int> expected = {0x43, 0x0d, 0x31, 0x21, 0x00, 0xed, 0x47, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x40};
  ASSERT_EQ(expected.size(), bytes.size());
  for (std::size_t k = 0; k < bytes.size(); ++k) EXPECT_EQ(expected[k], static_cast<int>(bytes[k])) << k;

  context objects;
  buffer_reader source(bytes, &objects);
  shape_base const* back = nullptr;
  source & back;
  ASSERT_NE(nullptr, dynamic_cast<circle const*>(back));
  EXPECT_EQ(12.0, back->area());
}

TEST(vclass_archiver, subclass_of_a_registered_class_is_archived_as_its_base) {
  square s;
  s.width = 3;
  s.height = 4;
  auto bytes = archive(&s);
  // The id and the two longs of the rectangle; nothing records that the object was a square.
  EXPECT_EQ(8u + 16u, bytes.size());
  context objects;
  buffer_reader source(bytes, &objects);
  shape_base const* back = nullptr;
  source & back;
  EXPECT_NE(nullptr, dynamic_cast<rectangle const*>(back));
  // The exact type is lost on the way: a plain rectangle comes back, with the same sides and area.
  EXPECT_EQ(nullptr, dynamic_cast<square const*>(back));
  EXPECT_EQ(12.0, back->area());
}

TEST(vclass_archiver, polymorphic_members_of_records) {
  rectangle r;
  r.width = 2;
  r.height = 5;
  // The record only borrows the rectangle, which must outlive the write.
  drawing_record d{&r, 9};
  std::vector<std::byte> bytes;
  write_buffer(bytes, d);
  // The id and payload of the rectangle stand in place of the pointer, and the layer follows: 32
  // bytes in all.
  EXPECT_EQ(8u + 16u + 8u, bytes.size());
  context objects;
  buffer_reader source(bytes, &objects);
  drawing_record back;
  source & back;
  EXPECT_EQ(10.0, back.shape->area());
  EXPECT_EQ(9, back.layer);
}

TEST(vclass_archiver, unregistered_class_cannot_be_written) {
  triangle t;
  // The message names the base through which the object was written, not triangle.
  EXPECT_EQ(fmt::format("no archiver found for {}", typeid(shape_base).name()), panic_text([&] { archive(&t); }));
}

TEST(vclass_archiver, id_of_another_base_cannot_be_read) {
  other o;
  o.value = 1;
  std::vector<std::byte> bytes;
  // The cast selects the base under which the class is looked up, so the write succeeds with
  // other_id. The read below asks for the same id under shape_base, where it was not registered.
  write_buffer(bytes, static_cast<other_base const*>(&o));
  context objects;
  buffer_reader source(bytes, &objects);
  shape_base const* back = nullptr;
  EXPECT_EQ(fmt::format("no archiver found for {}:{}", typeid(shape_base).name(), other_id),
            panic_text([&] { source & back; }));
}

TEST(vclass_archiver, reading_without_context_fails_after_the_payload) {
  circle c;
  auto bytes = archive(&c);
  buffer_reader source(bytes, nullptr);
  shape_base const* back = nullptr;
  EXPECT_EQ("no attached context", panic_text([&] { source & back; }));
  // All 16 bytes, id and radius, are gone by the time the panic is raised.
  EXPECT_EQ(0u, source.remaining());
}

TEST(vclass_archiver, short_payload_is_a_serialization_error) {
  rectangle r;
  auto bytes = archive(&r);
  // Leaves 23 of 24 bytes: the id and the width are complete, and the height lacks its last byte.
  bytes.resize(bytes.size() - 1);
  context objects;
  buffer_reader source(bytes, &objects);
  shape_base const* back = nullptr;
  EXPECT_THROW(source & back, serialization_error);
}

TEST(vclass_archiver, duplicate_registration_fails) {
  // The static initialiser has already added this base and id, so this second call is the
  // duplicate.
  EXPECT_EQ("failed to add archiver",
            panic_text([] { register_vclass_archiver<shape_base, circle>(circle_id); }));
  // The same id under another base is a different key.
  EXPECT_TRUE((register_vclass_archiver<other_base, other>(circle_id)));
}

} // namespace
} // namespace telka::srzb::test
