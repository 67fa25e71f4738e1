/*
 * Checks the byte layout of protocol messages in both directions. Requests are decoded from bodies
 * put together by hand and responses are encoded and compared with the expected bytes. A body
 * starts with a byte for its kind; extents and lengths follow as 8-byte words, ahead of the data
 * they describe. The tests also show what the decoder refuses, such as cut bodies and unknown
 * kinds, and what it passes on without judging.
 */
#include "computation_server/protocol/message_test_support.hpp"

namespace telka::csvpv1::test {
namespace {

// Copies the word in the byte order of the host, which matches the protocol on little-endian
// machines: the length 3 of the error message below is sent as 3 followed by seven zeros.
std::vector<std::byte> u64(std::uint64_t x) {
  std::vector<std::byte> b(8);
  std::memcpy(b.data(), &x, 8);
  return b;
}

std::vector<std::byte> concat(std::initializer_list<std::vector<std::byte>> parts) {
  std::vector<std::byte> all;
  for (auto const& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(message_codec, error_response_bytes) {
  // The text follows its length without a terminating zero.
  EXPECT_EQ(bytes_of({0x00, 3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}), encode(error_response{"abc"}));
}

TEST(message_codec, empty_bayesian_glm_request_is25_bytes) {
  // One byte for the kind, two extents for the matrix and one length for the vector: 1 + 3 * 8 =
  // 25.
  auto body = concat({bytes_of({1}), u64(0), u64(0), u64(0)});
  ASSERT_EQ(25u, body.size());
  auto message = decode(body);
  ASSERT_EQ(1u, message.index());
  auto const& r = std::get<fit_bayesian_glm_request>(message);
  EXPECT_EQ(0, r.feature_matrix.extent(0));
  EXPECT_EQ(0, r.feature_matrix.extent(1));
  EXPECT_EQ(0, r.target_vector.extent(0));
}

// A kind-0 body with the given warm-start index and a one-element vector after it.
std::vector<std::byte> fit_glm_body(int warm_start_index) {
  // After the kind come the loss link, the regularizer and the two booleans, then empty arrays.
  // The byte before the last four words chooses the warm start: 1 reads the values {1.0} and then
  // the indices {9}.
  return concat({bytes_of({0, 1, 2, 1, 0}), u64(0), u64(0), u64(0), u64(0), bytes_of({warm_start_index}), u64(1),
                 u64(0x3ff0000000000000), u64(1), u64(9)});
}

TEST(message_codec, warm_start_alternatives) {
  auto sparse = std::get<fit_glm_request>(decode(fit_glm_body(1)));
  EXPECT_EQ(loss_link_t::multinomial_logistic, sparse.loss_link);
  EXPECT_EQ(regularizer_t::pseudo_elastic_net, sparse.regularizer);
  EXPECT_TRUE(sparse.normalize_features);
  EXPECT_FALSE(sparse.with_bias);
  auto const& warm = std::get<sparse_vector>(sparse.warm_start);
  expect_vector(warm.values, 1, 1.0);
  ASSERT_EQ(1, warm.indices.size());
  EXPECT_EQ(9, warm.indices[0]);

  // Alternative 0 reads the vector and leaves the rest unread.
  auto dense = std::get<fit_glm_request>(decode(fit_glm_body(0)));
  expect_vector(std::get<n_array<double, 1>>(dense.warm_start), 1, 1.0);

  // There are two alternatives, 0 and 1, so index 2 is the first one refused.
  EXPECT_THROW(decode(fit_glm_body(2)), srzb::serialization_error);
}

TEST(message_codec, kind_above_seven_and_empty_body_fail) {
  EXPECT_THROW(decode(bytes_of({8})), srzb::serialization_error);
  EXPECT_THROW(decode({}), srzb::serialization_error);
}

TEST(message_codec, every_truncation_of_a_body_fails) {
  // Kind 3: kernel, a one-element vector, a 1 x 1 matrix, a 0 x 0 matrix, two
  // empty vectors, the boolean.
  auto body = concat({bytes_of({3, 1}), u64(1), u64(0x4000000000000000), u64(1), u64(1), u64(0), u64(0), u64(0),
                      u64(0), u64(0), bytes_of({1})});
  // The complete body has to decode, or the failures below would prove nothing about the cuts.
  ASSERT_EQ(3u, decode(body).index());
  // Covers all lengths from the empty body to one byte short, so cuts inside a word are tested as
  // well as cuts between fields.
  for (std::size_t n = 0; n < body.size(); ++n) {
    std::vector<std::byte> prefix(body.begin(), body.begin() + static_cast<long>(n));
    EXPECT_THROW(decode(prefix), srzb::serialization_error) << n;
  }
}

TEST(message_codec, booleans_and_enumerations_keep_their_bytes) {
  // The values 7 and 200 have no enumerator and still decode unchanged, so whoever uses them has
  // to deal with unknown ones. Any nonzero byte such as 0x80 reads as true.
  auto body = concat({bytes_of({0, 7, 200, 0x80, 0}), u64(0), u64(0), u64(0), u64(0), bytes_of({0}), u64(0)});
  auto r = std::get<fit_glm_request>(decode(body));
  EXPECT_EQ(7, static_cast<int>(r.loss_link));
  EXPECT_EQ(200, static_cast<int>(r.regularizer));
  EXPECT_TRUE(r.normalize_features);
  EXPECT_FALSE(r.with_bias);
}

TEST(message_codec, sparse_weights_without_values) {
  fit_sparse_glm_response r;
  r.weight_matrix = sparse_matrix<double>(2, 4, {}, {}, idx({0, 0, 0}));
  // After the extents 2 and 4 comes the number of values, 0, and then the row offsets, one more
  // than there are rows: three zeros.
  auto expected = concat({bytes_of({2}), u64(0), u64(0), u64(0), u64(2), u64(4), u64(0), u64(0), u64(0),
                          u64(0), u64(0), bytes_of({0}), u64(0)});
  EXPECT_EQ(expected, encode(std::move(r)));
  // A matrix that never held offsets is sent the same way.
  fit_sparse_glm_response fresh;
  fresh.weight_matrix = sparse_matrix<double>();
  // With 0 rows there is still one offset to send, so a single 0 is written even though the matrix
  // holds none.
  auto fresh_expected = concat({bytes_of({2}), u64(0), u64(0), u64(0), u64(0), u64(0), u64(0), u64(0), u64(0),
                                bytes_of({0}), u64(0)});
  EXPECT_EQ(fresh_expected, encode(std::move(fresh)));
}

TEST(message_codec, sparse_weights_row_by_row) {
  fit_sparse_glm_response r;
  // [[0, 2.5, 0], [-1, 0, 4]]
  r.weight_matrix = sparse_matrix<double>(2, 3, n_array<double, 1>{2.5, -1.0, 4.0}, idx({1, 0, 2}), idx({0, 1, 3}));
  // The count 3 is sent once, ahead of the values; the column indices and offsets follow without
  // lengths, as these follow from the count and the rows. Offsets 0, 1, 3 give row 0 the first
  // value and row 1 the other two.
  auto expected = concat({bytes_of({2}), u64(0), u64(0), u64(0), u64(2), u64(3), u64(3), u64(0x4004000000000000),
                          u64(0xbff0000000000000), u64(0x4010000000000000), u64(1), u64(0), u64(2), u64(0), u64(1),
                          u64(3), u64(0), bytes_of({0}), u64(0)});
  EXPECT_EQ(expected, encode(std::move(r)));
}

} // namespace
} // namespace telka::csvpv1::test
