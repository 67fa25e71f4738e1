/*
 * Holds the input rules that the request paths share, for regressions, classifications and
 * predictions. A check either returns without effect or throws invalid_request_error with a
 * message that names the field and the extents or value at fault. The small checks are combined
 * into larger ones for whole requests, which compare shapes first, then the memory need, then scan
 * the values, so that oversized requests are refused before their elements are read. The order
 * also decides which fault is reported when a request has several.
 */
#include "computation_server/engine/request_validation.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "computation_server/engine/memory_validation.hpp"

namespace telka::csven {

std::string count_of(long count, std::string_view singular, std::string_view plural) {
  // Just 1 takes the singular, so an empty matrix reads "0 rows".
  return fmt::format("{} {}", count, count == 1 ? singular : plural);
}

std::string shape_of(n_array_view<double const, 2> matrix) {
  return fmt::format("{} x {}", matrix.rows(), matrix.columns());
}

void validate_gp_hyperparameters(n_array_view<double const, 1> theta, zero_noise noise) {
  bool zero_noise_allowed = noise == zero_noise::allowed;
  validate_finite("hyperparameter_vector", theta);
  // An empty vector passes, as the number of hyperparameters is left to the caller. Entries after
  // the second are tested for being finite and nothing more.
  if (theta.extent() > 0 && !(theta(0) > 0.0)) {
    throw invalid_request_error(fmt::format("hyperparameter_vector holds the length scale {}: it must be positive", theta(0)));
  }
  if (theta.extent() > 1 && !(theta(1) > 0.0 || (zero_noise_allowed && theta(1) == 0.0))) {
    throw invalid_request_error(fmt::format("hyperparameter_vector holds the noise ratio {}: it must be {}", theta(1),
                                            zero_noise_allowed ? "positive or 0" : "positive"));
  }
}

void validate_regressors(std::string_view name, n_array_view<double const, 2> matrix, long rows, long q,
                         std::string_view rows_name) {
  // With no regressors a matrix without elements fits whatever its rows, 0 x 0 as well as 5 x 0.
  // Otherwise both extents must match.
  bool fits = q == 0 ? matrix.size() == 0 : (matrix.rows() == rows && matrix.columns() == q);
  if (!fits) {
    throw invalid_request_error(fmt::format("{} is {} but {} needs {} x {}", name, shape_of(matrix), rows_name, rows, q));
  }
}

namespace {

// The memory a Gaussian-process request may take: its n x n (and m x m)
// workspaces are allocated whole, so a request beyond it, or beyond what the
// machine has free, is refused before anything is allocated.
constexpr double gp_workspace_limit_bytes = 4.0 * (1L << 30);

} // namespace

void validate_gp_workspace(std::string_view what, double doubles) {
  // A double takes 8 bytes: a square matrix of order 20000 is about 3.0 GiB and stays within the
  // limit, one of order 30000 is about 6.7 GiB and is refused. A need equal to the limit passes.
  double bytes = 8.0 * doubles;
  if (bytes > gp_workspace_limit_bytes) {
    throw invalid_request_error(fmt::format("{} needs about {:.1f} GiB of workspace, more than the {:.0f} GiB a request "
                                            "may take",
                                            what, bytes / (1L << 30), gp_workspace_limit_bytes / (1L << 30)));
  }
  // Comes second because the fixed limit can be tested without reading the state of the machine.
  validate_memory_need(bytes, what);
}

double gp_memory_allowance_bytes() {
  std::optional<double> available = available_memory_bytes();
  // The smaller of the two bounds: 16 GiB available gives 4 GiB, 3 GiB gives 3 GiB. Without a
  // reading the fixed limit stands alone.
  return available ? std::min(*available, gp_workspace_limit_bytes) : gp_workspace_limit_bytes;
}

namespace detail {
// Does not return. It can also be called directly for a single number, as the MAP prediction does
// for s_squared.
void throw_non_finite(std::string_view name) {
  throw invalid_request_error(fmt::format("{} holds a value that is not finite", name));
}
} // namespace detail

void validate_sample_count(std::string_view matrix_name, n_array_view<double const, 2> matrix,
                           std::string_view vector_name, n_array_view<double const, 1> vector) {
  // Compares lengths and no more: 0 rows agree with 0 entries, so callers that need a sample also
  // use validate_has_samples.
  if (matrix.rows() != vector.extent()) {
    throw invalid_request_error(fmt::format("{} has {} but {} has {}", matrix_name, count_of(matrix.rows(), "row", "rows"),
                                            vector_name, count_of(vector.extent(), "entry", "entries")));
  }
}

void validate_has_samples(std::string_view matrix_name, n_array_view<double const, 2> matrix) {
  if (matrix.rows() == 0) {
    throw invalid_request_error(fmt::format("{} has no rows: at least one sample is needed", matrix_name));
  }
}

void validate_has_features(std::string_view matrix_name, n_array_view<double const, 2> matrix) {
  if (matrix.columns() == 0) {
    throw invalid_request_error(fmt::format("{} has no columns: at least one feature is needed", matrix_name));
  }
}

namespace {

void refuse_features_beyond_samples(std::string_view matrix_name, n_array_view<double const, 2> matrix,
                                    std::string_view requirement) {
  // Throws unconditionally; the two callers below make the comparison and supply the wording.
  throw invalid_request_error(fmt::format("{} has {} and {}: the fit needs {}", matrix_name,
                                          count_of(matrix.rows(), "row", "rows"),
                                          count_of(matrix.columns(), "column", "columns"), requirement));
}

} // namespace

void validate_samples_cover_features(std::string_view matrix_name, n_array_view<double const, 2> matrix) {
  // Equal counts pass here: 5 samples of 5 features are accepted, 4 are not.
  if (matrix.rows() < matrix.columns()) {
    refuse_features_beyond_samples(matrix_name, matrix, "at least as many samples as features");
  }
}

void validate_samples_exceed_features(std::string_view matrix_name, n_array_view<double const, 2> matrix) {
  // Stricter than the check above: 5 samples of 5 features are refused and 6 are needed.
  if (matrix.rows() <= matrix.columns()) {
    refuse_features_beyond_samples(matrix_name, matrix, "more samples than features");
  }
}

void validate_class_labels(std::string_view vector_name, n_array_view<double const, 1> labels) {
  std::vector<double> distinct;
  for (long i = 0; i < labels.extent(); ++i) {
    double label = labels(i);
    if (!std::isfinite(label)) {
      // A label that is not finite ends the check without a verdict, so finiteness has to be
      // tested separately. NaN would also spoil the search below, as it differs from itself and
      // would count as new each time.
      return;
    }
    // Two distinct values are all the check needs.
    if (std::find(distinct.begin(), distinct.end(), label) == distinct.end()) {
      distinct.push_back(label);
      // Stopping at the second value keeps the list at one entry while the loop runs, so the
      // search costs a single comparison per label. The labels 1, 1, 0, 2 end the check at the
      // third.
      if (distinct.size() == 2) {
        return;
      }
    }
  }
  // Reached with one distinct label, or with none when the vector is empty.
  throw invalid_request_error(fmt::format("{} holds {}: a classification needs at least 2", vector_name,
                                          count_of(static_cast<long>(distinct.size()), "distinct class label",
                                                   "distinct class labels")));
}

void validate_fit_glm_request(csvpv1::fit_glm_request const& request) {
  validate_sample_count("feature_matrix", request.feature_matrix, "target_vector", request.target_vector);
  validate_has_samples("feature_matrix", request.feature_matrix);
  // With a bias the model still has one weight, so a matrix without columns is accepted then.
  if (request.feature_matrix.columns() == 0 && !request.with_bias) {
    throw invalid_request_error("feature_matrix has no columns and with_bias is false: the model has no weight");
  }
}

void validate_gp_fit_fields(std::string_view what, n_array_view<double const, 2> x, n_array_view<double const, 2> h,
                            n_array_view<double const, 1> y, n_array_view<double const, 1> theta,
                            double workspace_doubles) {
  validate_sample_count("feature_matrix", x, "target_vector", y);
  validate_has_samples("feature_matrix", x);
  // A matrix without elements stands for no regressors, and its rows are not compared with the
  // samples.
  if (h.size() > 0) {
    if (h.rows() != x.rows()) {
      throw invalid_request_error(fmt::format("feature_matrix has {} but regressor_matrix has {}",
                                              count_of(x.rows(), "row", "rows"), count_of(h.rows(), "row", "rows")));
    }
    // For 10 samples, 9 regressors pass and 10 are refused.
    if (h.columns() >= x.rows()) {
      throw invalid_request_error(fmt::format("regressor_matrix has {} for {}: the fit needs more samples than "
                                              "regressors",
                                              count_of(h.columns(), "column", "columns"),
                                              count_of(x.rows(), "sample", "samples")));
    }
  }
  // An empty vector is accepted, and so are two or more entries; a single one is refused.
  if (theta.extent() == 1) {
    throw invalid_request_error("incorrect number of hyperparameters");
  }
  // The caller supplies the estimate as a count of doubles, not bytes.
  validate_gp_workspace(fmt::format("{} of {} samples", what, x.rows()), workspace_doubles);
  validate_finite("feature_matrix", x);
  validate_finite("regressor_matrix", h);
  validate_finite("target_vector", y);
  // The minimum keeps the head within an empty vector. Entries after the second are not looked at.
  validate_finite("hyperparameter_vector", theta.head(std::min<long>(2, theta.extent())));
}

void validate_prediction_features(n_array_view<double const, 2> prediction_features,
                                  n_array_view<double const, 2> features) {
  // The number of new points is free, and 0 is allowed; just the features per point must agree.
  if (prediction_features.columns() != features.columns()) {
    throw invalid_request_error(fmt::format("prediction_feature_matrix has {} but feature_matrix has {}",
                                            count_of(prediction_features.columns(), "column", "columns"),
                                            count_of(features.columns(), "column", "columns")));
  }
}

void validate_prediction_regressors(n_array_view<double const, 2> prediction_regressors, long m, long q,
                                    std::string_view regressor_source) {
  // Without rows there is nothing to leave out.
  if (m > 0) {
    // The name of the source is extended so that a mismatch message mentions both fields that set
    // the expected shape.
    validate_regressors("prediction_regressor_matrix", prediction_regressors, m, q,
                        fmt::format("{} with prediction_feature_matrix", regressor_source));
  } else if (prediction_regressors.size() > 0) {
    // With no new points a 0 x 2 matrix is accepted even if q is 3, since it has no elements; one
    // that has elements is refused.
    throw invalid_request_error(fmt::format("prediction_regressor_matrix is {} but prediction_feature_matrix has no "
                                            "rows",
                                            shape_of(prediction_regressors)));
  }
}

} // namespace telka::csven
