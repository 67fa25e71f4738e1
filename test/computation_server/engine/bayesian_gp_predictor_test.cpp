/*
 * Writes a predictor to bytes, reads it back and probes how the reader refuses damaged input. A
 * fixture owns random arrays for chosen numbers of points, samples and regressors and serializes
 * them through a predictor that refers to them. The tests cover two kinds of refusal: a blob whose
 * length does not fit its extents gives a serialization_error, while a well-formed blob whose
 * fields contradict one another gives an invalid_request_error with a message. Both are raised by
 * the extents reader, before the elements are read into a predictor.
 */
#include "computation_server/engine/bayesian_gp_predictor.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "computation_server/engine/request_validation.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "serialization/binary/write_buffer.hpp"

namespace telka::csven {
namespace {

// Random intermediates of K points, n samples and p regressors, and points
// and weights to go with them.
struct predictor_fixture {
  // One column per point, with two rows. The other arrays carry the number of points in their last
  // extent, which is what the consistency checks compare with this matrix.
  n_array<double, 2> points;
  n_array<double, 1> weights;
  gprbm::prediction_intermediates intermediates;

  predictor_fixture(long k, long n, long p) {
    // The seed depends on the extents alone, so a failing case repeats with the same numbers. For
    // 3 points, 4 samples and 2 regressors it is 342.
    std::mt19937_64 rng(k * 100 + n * 10 + p);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    auto fill = [&](auto& a) {
      for (double& v : a) v = u(rng);
    };
    points.resize(2, k);
    weights.resize(k);
    // One packed triangle of n(n+1)/2 entries per point: 4 samples need 10 rows.
    intermediates.cholesky_factors.resize(lint::packed_size(n), k);
    intermediates.s_squared.resize(k);
    intermediates.beta.resize(p, k);
    intermediates.alpha.resize(n, k);
    intermediates.whitened.resize(shape<3>{n, p, k});
    fill(points);
    fill(weights);
    fill(intermediates.cholesky_factors);
    fill(intermediates.s_squared);
    fill(intermediates.beta);
    fill(intermediates.alpha);
    fill(intermediates.whitened);
  }

  // The result points at this fixture's intermediates, so the fixture has to outlive it.
  bayesian_gp_predictor predictor() const { return {points, weights, &intermediates}; }

  std::vector<std::byte> bytes() const {
    std::vector<std::byte> out;
    srzb::write_buffer(out, predictor());
    return out;
  }
};

// Compares bit patterns instead of values: 0.0 and -0.0 count as different, and equal NaN patterns
// as the same. The extents are compared first, so memcmp reads equally many elements from both
// sides.
template <class A, class B>
bool same_bits(A const& a, B const& b) {
  // memcmp takes no null pointer, not even for zero bytes.
  return a.extents() == b.extents() &&
         (a.size() == 0 || std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0);
}

TEST(bayesian_gp_predictor, reads_back_bit_for_bit) {
  struct extents_case {
    long k, n, p;
  };
  // The cases without regressors make beta and the whitened array empty, so arrays with a zero
  // extent have to survive the round trip too.
  for (auto [k, n, p] : {extents_case{3, 4, 2}, extents_case{1, 1, 0}, extents_case{5, 6, 0}}) {
    predictor_fixture f(k, n, p);
    auto bytes = f.bytes();
    // Every field of the layout: 2 + 1 + 2 + 1 + 2 + 2 + 3 extents, then the
    // elements.
    std::size_t elements = 2 * k + k + lint::packed_size(n) * k + k + p * k + n * k + n * p * k;
    EXPECT_EQ(bytes.size(), 8 * (13 + elements));
    auto extents = read_bayesian_gp_predictor_extents(bytes);
    EXPECT_EQ(extents.points, k);
    EXPECT_EQ(extents.samples, n);
    EXPECT_EQ(extents.regressors, p);

    // Declared before the predictor that is read with it, so it is destroyed after that predictor.
    srzb::context context;
    bayesian_gp_predictor read;
    read_bayesian_gp_predictor(read, bytes, context);
    EXPECT_TRUE(same_bits(read.points, f.points.cview()));
    EXPECT_TRUE(same_bits(read.weights, f.weights.cview()));
    auto const& in = *read.intermediates;
    EXPECT_TRUE(same_bits(in.cholesky_factors, f.intermediates.cholesky_factors));
    EXPECT_TRUE(same_bits(in.s_squared, f.intermediates.s_squared));
    EXPECT_TRUE(same_bits(in.beta, f.intermediates.beta));
    EXPECT_TRUE(same_bits(in.alpha, f.intermediates.alpha));
    EXPECT_TRUE(same_bits(in.whitened, f.intermediates.whitened));
    // Writing the predictor just read must give the same blob, which also covers the extents and
    // their order.
    std::vector<std::byte> again;
    srzb::write_buffer(again, read);
    EXPECT_EQ(again, bytes);
  }
}

TEST(bayesian_gp_predictor, the_layout_starts_with_the_point_matrix) {
  predictor_fixture f(2, 3, 1);
  auto bytes = f.bytes();
  // The first two words are the rows and columns of the point matrix. The third already holds the
  // bits of its first element, so it is not compared as an integer but read again as a double from
  // offset 16.
  std::uint64_t head[3];
  std::memcpy(head, bytes.data(), sizeof head);
  EXPECT_EQ(head[0], 2u);
  EXPECT_EQ(head[1], 2u);
  double first;
  std::memcpy(&first, bytes.data() + 16, 8);
  EXPECT_EQ(first, f.points(0, 0));
}

TEST(bayesian_gp_predictor, a_short_or_long_blob_is_a_serialization_error) {
  predictor_fixture f(2, 3, 1);
  auto bytes = f.bytes();
  // The blob has 376 bytes here, so lengths 0 to 375 are tried, including cuts inside an extent
  // and inside an element.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    std::span<std::byte const> prefix(bytes.data(), length);
    EXPECT_THROW(read_bayesian_gp_predictor_extents(prefix), srzb::serialization_error) << length;
  }
  // One surplus byte is refused as well: the length must match exactly.
  bytes.push_back(std::byte{0});
  EXPECT_THROW(read_bayesian_gp_predictor_extents(bytes), srzb::serialization_error);
}

TEST(bayesian_gp_predictor, huge_extents_are_refused_before_anything_is_allocated) {
  predictor_fixture f(2, 3, 1);
  auto bytes = f.bytes();
  // In 64 bits, 2 rows of 2^62 columns of doubles come to 2^66 bytes, which wraps to 0, and the
  // largest value wraps too. 2^40 columns do not wrap but ask for 16 TiB, so an overflow check
  // alone would not refuse them.
  for (std::uint64_t columns : {std::uint64_t{1} << 62, ~std::uint64_t{0}, std::uint64_t{1} << 40}) {
    auto changed = bytes;
    // Offset 8 is the column extent of the point matrix, right after its row extent.
    std::memcpy(changed.data() + 8, &columns, 8);
    EXPECT_THROW(read_bayesian_gp_predictor_extents(changed), srzb::serialization_error) << columns;
  }
}

// Applies one change to a consistent fixture of 3 points, 4 samples and 2 regressors and returns
// the reader's complaint, or "" if it has none. The changed arrays are serialized with their new
// extents, so the byte length still fits and the disagreement between fields is what gets tested.
std::string inconsistency_of(std::function<void(predictor_fixture&)> const& change) {
  predictor_fixture f(3, 4, 2);
  change(f);
  try {
    read_bayesian_gp_predictor_extents(f.bytes());
  } catch (invalid_request_error const& e) {
    return e.what();
  }
  return "";
}

TEST(bayesian_gp_predictor, fields_that_disagree_are_refused) {
  struct inconsistency_case {
    std::function<void(predictor_fixture&)> change;
    std::string message;
  };
  inconsistency_case const cases[] = {
      {[](predictor_fixture&) {}, ""},
      {[](predictor_fixture& f) { f.points.resize(3, 3); }, "predictor is inconsistent: its point matrix has 3 rows, not 2"},
      {[](predictor_fixture& f) { f.weights.resize(2); },
       "predictor is inconsistent: its weight vector has 2 points but its point matrix 3"},
      {[](predictor_fixture& f) { f.intermediates.s_squared.resize(4); },
       "predictor is inconsistent: its S^2 vector has 4 points but its point matrix 3"},
      {[](predictor_fixture& f) { f.intermediates.whitened.resize(shape<3>{4, 2, 1}); },
       "predictor is inconsistent: its whitened factor array has 1 points but its point matrix 3"},
      {[](predictor_fixture& f) { f.intermediates.cholesky_factors.resize(9, 3); },
       "predictor is inconsistent: its Cholesky factors have 9 rows but its 4 samples need n(n+1)/2"},
      {[](predictor_fixture& f) { f.intermediates.whitened.resize(shape<3>{4, 1, 3}); },
       "predictor is inconsistent: its whitened factors are 4 x 1 per point but its 4 samples and 2 regressors need "
       "4 x 2"},
      {[](predictor_fixture& f) {
         // Every field is brought to zero points while the 4 samples and 2 regressors stay in
         // agreement, so the missing points are the one thing left to refuse. Packed rows stay at
         // 10 for the same reason.
         f.points.resize(2, 0);
         f.weights.resize(0);
         // Also empties the S^2 vector, which is not resized afterwards.
         f.intermediates = {};
         f.intermediates.cholesky_factors.resize(10, 0);
         f.intermediates.alpha.resize(4, 0);
         f.intermediates.beta.resize(2, 0);
         f.intermediates.whitened.resize(shape<3>{4, 2, 0});
       },
       "predictor is inconsistent: it holds no point"},
  };
  for (auto const& c : cases) EXPECT_EQ(inconsistency_of(c.change), c.message);
}

} // namespace
} // namespace telka::csven
