#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "base/math/floating_point.hpp"
#include "computation_server/protocol/request.hpp"
#include "n_array/type/n_array.hpp"

// The checks that the request kinds share. Each kind's own validation sits
// beside its processing and is built from these; it runs before any
// computation reads the request, so that a model never indexes past the end
// of an array the client sent. Each check throws invalid_request_error with a
// message that names the fields and their extents; the session answers it
// with that message and keeps the connection.
namespace telka::csven {

class invalid_request_error : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

// A count with its noun as the messages name it: "1 row", "19 entries".
std::string count_of(long count, std::string_view singular, std::string_view plural);

// A matrix's extents as the messages name them: "14 x 2".
std::string shape_of(n_array_view<double const, 2> matrix);

// `matrix` holds one sample per row and `vector` one value per sample:
// "feature_matrix has 20 rows but target_vector has 19 entries".
void validate_sample_count(std::string_view matrix_name, n_array_view<double const, 2> matrix,
                           std::string_view vector_name, n_array_view<double const, 1> vector);

// At least one sample (row).
void validate_has_samples(std::string_view matrix_name, n_array_view<double const, 2> matrix);

// At least one feature (column).
void validate_has_features(std::string_view matrix_name, n_array_view<double const, 2> matrix);

// No more features (columns) than samples (rows), resp. strictly fewer
// features than samples: "feature_matrix has 3 rows and 5 columns: the fit
// needs at least as many samples as features".
void validate_samples_cover_features(std::string_view matrix_name, n_array_view<double const, 2> matrix);
void validate_samples_exceed_features(std::string_view matrix_name, n_array_view<double const, 2> matrix);

// Class labels of a classification: at least two distinct values. Labels
// that are not finite are left to the model, which refuses them with its own
// invalid_target_error.
void validate_class_labels(std::string_view vector_name, n_array_view<double const, 1> labels);

// The extents of a GLM fit request, dense or sparse: matching samples, at
// least one sample, and at least one weight per linear predictor (a feature
// or the bias).
void validate_fit_glm_request(csvpv1::fit_glm_request const& request);

// Every element finite: "target_vector holds a value that is not finite".
template <class V>
void validate_finite(std::string_view name, V const& values);

// Whether a Gaussian-process noise ratio of exactly 0 is taken: a fit works
// with its logarithm, a prediction takes it as given.
enum class zero_noise { rejected, allowed };

// Natural (l, eta), every given entry finite: a positive length scale and a
// noise ratio that is positive, or positive or 0 as `noise` allows. A vector
// of fewer entries has only those checked.
void validate_gp_hyperparameters(n_array_view<double const, 1> theta, zero_noise noise);

// A regressor matrix of `rows` rows and q columns, or none (no element) when
// q is 0: "whitened_regressor_matrix is 14 x 2 but beta_vector with
// feature_matrix needs 15 x 2", where `rows_name` names what sets the extents.
void validate_regressors(std::string_view name, n_array_view<double const, 2> matrix, long rows, long q,
                         std::string_view rows_name);

// The training data and start point of a Gaussian-process fit (`what`, "a
// fit"): n samples (at least one), n targets, regressors n x q with q < n or
// none, no start point or one of at least two values, the workspace of
// `workspace_doubles` doubles within the limit and what the machine has,
// then every value finite (the start point's first two entries; those after
// the second are not read).
void validate_gp_fit_fields(std::string_view what, n_array_view<double const, 2> x, n_array_view<double const, 2> h,
                            n_array_view<double const, 1> y, n_array_view<double const, 1> theta,
                            double workspace_doubles);

// The new points of a Gaussian-process prediction against its training
// features: as many columns, "prediction_feature_matrix has 2 columns but
// feature_matrix has 1 column".
void validate_prediction_features(n_array_view<double const, 2> prediction_features,
                                  n_array_view<double const, 2> features);

// The regressors of a prediction's m new points: m x q, or none when q is 0,
// where q is the count that `regressor_source` ("beta_vector", "the
// predictor") gives; with no new points there must be none at all.
void validate_prediction_regressors(n_array_view<double const, 2> prediction_regressors, long m, long q,
                                    std::string_view regressor_source);

// Refuses a Gaussian-process workspace of `doubles` doubles (`what` names
// the computation: "a fit of 8000 samples") beyond the fixed limit of a
// request or beyond what the machine has free, before anything is allocated:
// the n x n (and m x m) workspaces are allocated whole.
void validate_gp_workspace(std::string_view what, double doubles);

// The memory a Gaussian-process request may still take: the fixed limit of
// a request, lowered to what the machine has available now.
double gp_memory_allowance_bytes();

namespace detail {
[[noreturn]] void throw_non_finite(std::string_view name);
}

template <class V>
void validate_finite(std::string_view name, V const& values) {
  for (long k = 0; k < values.size(); ++k) {
    double v = values.data()[k];
    if (!basmt::is_finite(v)) detail::throw_non_finite(name);
  }
}

} // namespace telka::csven
