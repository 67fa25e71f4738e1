#pragma once

#include <cstddef>
#include <span>

#include "gaussian_process/bayesian_model/prediction_intermediates.hpp"
#include "serialization/binary/aggregate_codec.hpp"
#include "serialization/binary/context.hpp"
#include "serialization/binary/n_array_codec.hpp"
#include "serialization/binary/pointer_codec.hpp"

// The predictor of a Bayesian Gaussian-process fit: the opaque bytes the
// client keeps and sends back with a prediction. Its encoding is the record's
// fields in order with the array codecs (extents as u64, then the elements in
// storage order), nothing else:
//
//   2, K, the points (K columns of ln l, ln eta); K, the weights;
//   n(n+1)/2, K, the Cholesky factors; K, the S^2; p, K, beta; n, K, alpha;
//   n, p, K, the whitened regressor factors.
namespace telka::csven {

struct bayesian_gp_predictor {
  n_array_view<double const, 2> points;  // 2 x K
  n_array_view<double const, 1> weights; // K
  gprbm::prediction_intermediates const* intermediates = nullptr;
};

// What a predictor's extents say: K retained points, n training samples, p
// regressors.
struct bayesian_gp_predictor_extents {
  long points = 0;
  long samples = 0;
  long regressors = 0;
};

// Walks the extents of the encoded predictor, skipping its elements, so that
// nothing is read or allocated before the layout is known to fit the bytes.
// Throws srzb::serialization_error when the bytes end before a field or go on
// after the last one, and invalid_request_error when the fields disagree
// (a point matrix of other than 2 rows, different counts of points, a
// Cholesky field of other than n(n+1)/2 rows, whitened factors that are not
// n x p x K, or no point at all).
bayesian_gp_predictor_extents read_bayesian_gp_predictor_extents(std::span<std::byte const> bytes);

// Decodes the predictor into out; its views and intermediates are kept alive
// by the context. The bytes must have passed read_bayesian_gp_predictor_extents.
void read_bayesian_gp_predictor(bayesian_gp_predictor& out, std::span<std::byte const> bytes, srzb::context& context);

} // namespace telka::csven

namespace telka::srzb {
template <>
inline constexpr bool is_aggregate_record<gprbm::prediction_intermediates> = true;
template <>
inline constexpr bool is_aggregate_record<csven::bayesian_gp_predictor> = true;
} // namespace telka::srzb
