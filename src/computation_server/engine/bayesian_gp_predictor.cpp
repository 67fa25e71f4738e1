/*
 * Checks the layout of an encoded Gaussian-process predictor and then decodes it, in two separate
 * passes over the same bytes. The first pass moves a cursor through the seven arrays, reading
 * extents and jumping over elements, and then compares the extents with one another. The second
 * hands the bytes to the record codec. The walk has to take the arrays in the order the codec
 * writes them, so a field added to the record needs a matching step in the walk.
 */
#include "computation_server/engine/bayesian_gp_predictor.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "computation_server/engine/request_validation.hpp"
#include "serialization/binary/buffer_reader.hpp"
#include "serialization/binary/serialization_error.hpp"

namespace telka::csven {

namespace {

// Reads extents and steps over the elements they announce.
class layout_walker {
public:
  explicit layout_walker(std::span<std::byte const> bytes) noexcept : bytes_(bytes) {}

  // The extents of an array of rank N, after which its elements are skipped.
  template <int N>
  std::array<long, N> array() {
    std::array<long, N> extents;
    std::uint64_t count = 1;
    for (int k = 0; k < N; ++k) {
      std::uint64_t e = next();
      // Without this test an extent above the range of long would turn negative in the cast.
      if (e > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) throw srzb::serialization_error();
      extents[k] = static_cast<long>(e);
      if (__builtin_mul_overflow(count, e, &count)) throw srzb::serialization_error();
    }
    // Dividing the bytes left, rather than multiplying count by 8, cannot overflow: 20 bytes hold
    // 20 / 8 = 2 elements, so a count of 3 is refused. The test also keeps position_ within the
    // bytes, without which remaining() would wrap.
    if (count > remaining() / sizeof(double)) throw srzb::serialization_error();
    position_ += count * sizeof(double);
    return extents;
  }

  std::size_t remaining() const noexcept { return bytes_.size() - position_; }

private:
  std::uint64_t next() {
    if (remaining() < sizeof(std::uint64_t)) throw srzb::serialization_error();
    std::uint64_t value = 0;
    std::memcpy(&value, bytes_.data() + position_, sizeof value);
    position_ += sizeof value;
    return value;
  }

  std::span<std::byte const> bytes_;
  std::size_t position_ = 0;
};

[[noreturn]] void refuse(std::string const& what) {
  throw invalid_request_error(fmt::format("predictor is inconsistent: {}", what));
}

void check_point_count(std::string_view field, long count, long k) {
  if (count != k) refuse(fmt::format("its {} has {} points but its point matrix {}", field, count, k));
}

} // namespace

bayesian_gp_predictor_extents read_bayesian_gp_predictor_extents(std::span<std::byte const> bytes) {
  layout_walker walker(bytes);
  auto points = walker.array<2>();
  auto weights = walker.array<1>();
  auto factors = walker.array<2>();
  auto s_squared = walker.array<1>();
  auto beta = walker.array<2>();
  auto alpha = walker.array<2>();
  auto whitened = walker.array<3>();
  if (walker.remaining() != 0) throw srzb::serialization_error();

  if (points[0] != 2) refuse(fmt::format("its point matrix has {} rows, not 2", points[0]));
  long k = points[1];
  if (k == 0) refuse("it holds no point");
  check_point_count("weight vector", weights[0], k);
  check_point_count("Cholesky factor matrix", factors[1], k);
  check_point_count("S^2 vector", s_squared[0], k);
  check_point_count("beta matrix", beta[1], k);
  check_point_count("alpha matrix", alpha[1], k);
  check_point_count("whitened factor array", whitened[2], k);
  long n = alpha[0];
  long p = beta[0];
  long packed = 0;
  // Each point has a packed triangle: n = 3 samples need 3 * 4 / 2 = 6 rows. By now K is known to
  // be at least 1 and alpha's n x K elements to be present, so n is bounded by the byte count and
  // n + 1 cannot overflow.
  if (__builtin_mul_overflow(n, n + 1, &packed) || factors[0] != packed / 2) {
    refuse(fmt::format("its Cholesky factors have {} rows but its {} samples need n(n+1)/2", factors[0], n));
  }
  if (whitened[0] != n || whitened[1] != p) {
    refuse(fmt::format("its whitened factors are {} x {} per point but its {} samples and {} regressors need {} x {}",
                       whitened[0], whitened[1], n, p, n, p));
  }
  return {.points = k, .samples = n, .regressors = p};
}

void read_bayesian_gp_predictor(bayesian_gp_predictor& out, std::span<std::byte const> bytes, srzb::context& context) {
  srzb::buffer_reader source(bytes, &context);
  source & out;
}

} // namespace telka::csven
