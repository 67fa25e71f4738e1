/*
 * Runs compute_vector_term once per status its callback can return, and checks that the output
 * piece is filled, left empty or left untouched to match.
 */
#include "model/regularizer/order4_regularizer_terms.hpp"

#include <gtest/gtest.h>

namespace telka::mdlr {
namespace {

using status = regularizer_status;

TEST(order4_regularizer_terms, a_vector_piece_is_kept_only_when_computed) {
  auto scope = make_scoped_allocator();
  struct piece_case {
    regularizer_status status;
    bool succeeds;
    bool kept;
  };
  for (auto c : {piece_case{status::computed, true, true}, piece_case{status::not_provided, true, false},
                 piece_case{status::failure, false, false}}) {
    n_array<double, 1> previous{9.0};
    // Only the failure case starts from a non-empty piece. An unchanged data pointer then shows
    // that the caller's old view was not replaced, even though the callback had already written
    // its three values.
    n_array_view<double, 1> piece = c.status == status::failure ? previous.view() : n_array_view<double, 1>();
    long calls = 0;
    auto compute = [&](n_array_view<double, 1> out) {
      ++calls;
      EXPECT_EQ(out.extent(0), 3);
      for (long i = 0; i < 3; ++i) out(i) = 0.5 * static_cast<double>(i);
      return c.status;
    };
    EXPECT_EQ(compute_vector_term(scope, 3, compute, piece), c.succeeds) << static_cast<int>(c.status);
    EXPECT_EQ(calls, 1);
    if (c.kept) {
      ASSERT_EQ(piece.extent(0), 3);
      // The callback wrote 0.5 * 2 = 1.0, which is exact.
      EXPECT_EQ(piece(2), 1.0);
    } else if (c.succeeds) {
      EXPECT_TRUE(piece.empty());
    } else {
      // A failure leaves the piece as it was.
      EXPECT_EQ(piece.data(), previous.data());
    }
  }
}

} // namespace
} // namespace telka::mdlr
