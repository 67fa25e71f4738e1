/*
 * Checks how loss links are written to and read from a binary archive through a pointer to their
 * base class. Writing picks the archiver by the concrete class and puts an id before the payload;
 * reading uses that id to build the right class. Malformed payloads throw, while a class without
 * an archiver panics.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/panic.hpp"
#include "model/loss_link/l2_loss_link.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"
#include "serialization/binary/buffer_reader.hpp"
#include "serialization/binary/context.hpp"
#include "serialization/binary/pointer_codec.hpp"
#include "serialization/binary/write_buffer.hpp"

namespace telka::mdll {
namespace {

std::vector<std::byte> bytes_of(std::vector<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// The parameter is a base pointer so that the codec must find the concrete class itself.
std::vector<std::byte> archive(multilinear_loss_link const* link) {
  std::vector<std::byte> out;
  srzb::write_buffer(out, link);
  return out;
}

// The archive has 24 bytes: 8 for the id, then K and F as 8-byte integers, lowest byte first.
TEST(loss_link_archive, multinomial_link_is_its_class_id_then_k_and_f) {
  multinomial_logistic_loss_link link(3, 1);
  auto bytes = archive(&link);
  EXPECT_EQ(bytes, bytes_of({0x43, 0x0d, 0x31, 0x21, 0x00, 0xed, 0x47, 0x00,  //
                             3, 0, 0, 0, 0, 0, 0, 0,                          //
                             1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(loss_link_archive, reading_makes_a_link_owned_by_the_context) {
  multinomial_logistic_loss_link link(5, 0);
  auto bytes = archive(&link);
  // The context owns the link that is read, so it must outlive each use of the pointer, and the
  // test must not delete it.
  srzb::context context;
  srzb::buffer_reader source(bytes, &context);
  multilinear_loss_link const* read = nullptr;
  source & read;
  ASSERT_NE(read, nullptr);
  EXPECT_NE(read, &link);
  auto const* concrete = dynamic_cast<multinomial_logistic_loss_link const*>(read);
  ASSERT_NE(concrete, nullptr);
  EXPECT_EQ(concrete->full_domain_extent(), 5);
  EXPECT_EQ(concrete->domain_extent(), 5);
  EXPECT_EQ(source.remaining(), 0u);
}

// More reference classes than classes would leave K - F = -1 predictor rows, so reading must
// refuse the payload.
TEST(loss_link_archive, a_payload_that_is_no_link_fails) {
  // K = 2, F = 3.
  auto bytes = bytes_of({0x43, 0x0d, 0x31, 0x21, 0x00, 0xed, 0x47, 0x00, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0});
  srzb::context context;
  srzb::buffer_reader source(bytes, &context);
  multilinear_loss_link const* read = nullptr;
  EXPECT_THROW(source & read, srzb::serialization_error);
  // And one that ends early.
  bytes.resize(20);
  // With 20 bytes the id and K are complete, but F breaks off after 4 of its 8 bytes.
  srzb::buffer_reader short_source(bytes, &context);
  EXPECT_THROW(short_source & read, srzb::serialization_error);
}

TEST(loss_link_archive, squared_error_link_has_no_archiver) {
  // Turns the panic into an exception; without it the catch below would have nothing to catch.
  bassy::panic_recovery_scope scope;
  l2_loss_link link;
  ::testing::internal::CaptureStderr();
  try {
    archive(&link);
    FAIL() << "archived a link without archiver";
  } catch (bassy::panic_error const& e) {
    EXPECT_NE(std::string(e.what()).find("no archiver found for"), std::string::npos) << e.what();
  }
  ::testing::internal::GetCapturedStderr();
}

} // namespace
} // namespace telka::mdll
