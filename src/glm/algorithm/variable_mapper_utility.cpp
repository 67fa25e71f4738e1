#include "glm/algorithm/variable_mapper_utility.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/system/panic.hpp"

namespace telka::glma {

long compute_weight_count(long p, bool with_bias, long K, long D) {
  long b = with_bias ? 1 : 0;
  // A softmax with a predictor row for every class drops the bias of its
  // last row: the probabilities do not change when every bias moves alike.
  long c = (D > 1 && K == D && with_bias) ? 1 : 0;
  return D * (p + b) - c;
}

namespace {

// D blocks of p + b weights, one per predictor row: the row's feature
// weights, then its bias weight (missing from a short last block). All take
// hyperparameter 0; unregularized biases are fixed at 0.0, which gives them
// no penalty in any regularizer.
mdlspc::variable_mapper make_standard_mapper(long p, bool with_bias, bool regularize_bias, long m) {
  using mapper = mdlspc::variable_mapper;
  std::vector<mapper::projection> projections;
  projections.reserve(static_cast<std::size_t>(m));
  long block = p + (with_bias ? 1 : 0);
  for (long i = 0; i < m; ++i) {
    bool is_bias = with_bias && i % block == p;
    if (is_bias && !regularize_bias) projections.emplace_back(mapper::fixed_projection{0.0});
    else projections.emplace_back(mapper::variable_projection{0});
  }
  return mapper(projections);
}

} // namespace

mdlspc::variable_mapper make_variable_mapper(mdlspc::variable_mapper const& provided, long p, bool with_bias,
                                             bool regularize_bias, long K, long D) {
  if (p < 0 || D < 0) {
    TELKA_PANIC(fmt::format("invalid weight layout: {} features and {} predictor rows", p, D));
  }
  long m = compute_weight_count(p, with_bias, K, D);
  if (provided.empty()) return make_standard_mapper(p, with_bias, regularize_bias, m);
  // A mapper given by the caller must describe exactly the model's weights.
  if (provided.num_weights() != m) {
    auto message = fmt::format("provided variable mapper uses {} variables but expected it to use {}",
                               provided.num_weights(), m);
    TELKA_PANIC(message);
  }
  return provided;
}

} // namespace telka::glma
