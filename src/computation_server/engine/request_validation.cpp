#include "computation_server/engine/request_validation.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace telka::csven {

namespace {

std::string count_of(long count, std::string_view singular, std::string_view plural) {
  return fmt::format("{} {}", count, count == 1 ? singular : plural);
}

} // namespace

void validate_sample_count(std::string_view matrix_name, n_array_view<double const, 2> matrix,
                           std::string_view vector_name, n_array_view<double const, 1> vector) {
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

void validate_class_labels(std::string_view vector_name, n_array_view<double const, 1> labels) {
  std::vector<double> distinct;
  for (long i = 0; i < labels.extent(); ++i) {
    double label = labels(i);
    if (!std::isfinite(label)) {
      return;
    }
    // Two distinct values are all the check needs.
    if (std::find(distinct.begin(), distinct.end(), label) == distinct.end()) {
      distinct.push_back(label);
      if (distinct.size() == 2) {
        return;
      }
    }
  }
  throw invalid_request_error(fmt::format("{} holds {}: a classification needs at least 2", vector_name,
                                          count_of(static_cast<long>(distinct.size()), "distinct class label",
                                                   "distinct class labels")));
}

void validate_fit_glm_request(csvpv1::fit_glm_request const& request) {
  validate_sample_count("feature_matrix", request.feature_matrix, "target_vector", request.target_vector);
  validate_has_samples("feature_matrix", request.feature_matrix);
  if (request.feature_matrix.columns() == 0 && !request.with_bias) {
    throw invalid_request_error("feature_matrix has no columns and with_bias is false: the model has no weight");
  }
}

} // namespace telka::csven
