// The server's codec against the independent Python client: the request
// bodies in python_messages/ were written by write_python_messages.py (same
// directory) with the values checked below; the response bodies there are
// what the client expects for the responses built below.

#include <fstream>
#include <iterator>
#include <string>

#include "computation_server/protocol/message_test_support.hpp"

namespace telka::csvpv1::test {
namespace {

// Test programs run from the repository root, whatever __FILE__ holds (a
// build that maps or shortens source paths changes it).
std::vector<std::byte> python_message(std::string const& name) {
  std::string path = "test/computation_server/protocol/python_messages/" + name;
  std::ifstream in(path, std::ios::binary);
  // The fatal ASSERT macros need a void function, so a missing file is only recorded as a failure
  // here and the caller goes on with an empty vector.
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

// The kind serves twice: it picks the file and is the index the decoded variant must have. If the
// variant holds another type than Record, std::get throws after the EXPECT has recorded both
// numbers, which ends the test before a field is checked.
template <class Record>
Record python_request(std::size_t kind) {
  request message = decode(python_message("request_" + std::to_string(kind) + ".bin"));
  EXPECT_EQ(kind, message.index());
  return std::get<Record>(message);
}

TEST(python_request, fit_glm) {
  auto r = python_request<fit_glm_request>(0);
  EXPECT_EQ(loss_link_t::multinomial_logistic_baseline, r.loss_link);
  EXPECT_EQ(regularizer_t::reserved_sparse, r.regularizer);
  EXPECT_TRUE(r.normalize_features);
  EXPECT_FALSE(r.with_bias);
  // Each array starts at its own number, so that mixed-up fields show: the matrix holds 1 to 6,
  // the target 10 to 12, the hyperparameters 20 and 21.
  expect_matrix(r.feature_matrix, 3, 2, 1);
  expect_vector(r.target_vector, 3, 10);
  expect_vector(r.hyperparameter_vector, 2, 20);
  // The fatal check comes first because std::get throws when the variant holds another
  // alternative; likewise the size is asserted before the indices are read.
  ASSERT_EQ(1u, r.warm_start.index());
  auto const& warm = std::get<sparse_vector>(r.warm_start);
  expect_vector(warm.values, 2, 30);
  ASSERT_EQ(2, warm.indices.size());
  EXPECT_EQ(4, warm.indices[0]);
  EXPECT_EQ(7, warm.indices[1]);
}

TEST(python_request, fit_bayesian_glm) {
  auto r = python_request<fit_bayesian_glm_request>(1);
  expect_matrix(r.feature_matrix, 2, 3, 1);
  expect_vector(r.target_vector, 2, 10);
}

TEST(python_request, fit_glm_map) {
  auto r = python_request<fit_glm_map_request>(2);
  expect_matrix(r.feature_matrix, 3, 1, 1);
  expect_vector(r.target_vector, 3, 10);
}

TEST(python_request, fit_gp_regression_map) {
  auto r = python_request<fit_gp_regression_map_request>(3);
  EXPECT_EQ(covariance_function_t::power1, r.covariance_function);
  expect_vector(r.reserved_vector, 1, 5);
  expect_matrix(r.feature_matrix, 2, 2, 1);
  expect_matrix(r.regressor_matrix, 2, 1, 10);
  expect_vector(r.target_vector, 2, 20);
  expect_vector(r.hyperparameter_vector, 2, 30);
  EXPECT_TRUE(r.log_parameter_posterior);
}

TEST(python_request, predict_gp_regression_map) {
  auto r = python_request<predict_gp_regression_map_request>(4);
  EXPECT_EQ(2.5, r.s_squared);
  EXPECT_EQ(covariance_function_t::rbf, r.covariance_function);
  expect_vector(r.reserved_vector, 1, 5);
  expect_vector(r.hyperparameter_vector, 2, 6);
  expect_matrix(r.feature_matrix, 2, 1, 1);
  expect_matrix(r.prediction_feature_matrix, 3, 1, 10);
  expect_matrix(r.prediction_regressor_matrix, 3, 2, 20);
  expect_vector(r.alpha_vector, 2, 30);
  expect_matrix(r.whitened_regressor_matrix, 2, 2, 40);
  expect_vector(r.beta_vector, 2, 50);
  // Three values are what one triangle of a 2 by 2 matrix takes, 2 * 3 / 2, compared here as a
  // plain vector.
  expect_vector(r.cholesky_factor, 3, 60);
  EXPECT_FALSE(r.compute_pdf);
}

TEST(python_request, fit_bayesian_gp_regression) {
  auto r = python_request<fit_bayesian_gp_regression_request>(5);
  EXPECT_EQ(1e-3, r.interpolation_tolerance);
  EXPECT_EQ(covariance_function_t::power1, r.covariance_function);
  // The start value does not matter at length zero, since the element loop does not run; the
  // extents are still compared, here and for the 0 by 0 matrix below.
  expect_vector(r.reserved_vector, 0, 0);
  expect_matrix(r.feature_matrix, 2, 1, 1);
  expect_matrix(r.regressor_matrix, 0, 0, 0);
  expect_vector(r.target_vector, 2, 10);
  expect_vector(r.hyperparameter_vector, 2, 20);
}

TEST(python_request, predict_bayesian_gp_regression) {
  auto r = python_request<predict_bayesian_gp_regression_request>(6);
  EXPECT_EQ(covariance_function_t::rbf, r.covariance_function);
  expect_vector(r.reserved_vector, 1, 5);
  expect_matrix(r.feature_matrix, 2, 1, 1);
  expect_matrix(r.prediction_feature_matrix, 1, 1, 10);
  expect_matrix(r.prediction_regressor_matrix, 1, 2, 20);
  // A zero byte and values above 0x7f show that the predictor arrives as raw bytes, neither cut at
  // a terminator nor converted as text.
  EXPECT_EQ(bytes_of({0x00, 0x01, 0xfe, 0xff}), r.predictor);
  EXPECT_TRUE(r.compute_pdfs);
}

TEST(python_request, bayesian_gp_pred_pdf) {
  auto r = python_request<bayesian_gp_pred_pdf_request>(7);
  EXPECT_EQ(2, r.distribution_function);
  EXPECT_EQ(-3, r.degrees_of_freedom);
  expect_matrix(r.prediction_pdfs, 3, 2, 1);
  EXPECT_EQ(0.75, r.x);
}

// The index check pins each response type's place in the variant. A mismatch returns from this
// helper alone, so the calls after it still run; the vector comparison covers length as well as
// content.
void expect_python_bytes(std::size_t kind, response const& message) {
  ASSERT_EQ(kind, message.index());
  EXPECT_EQ(python_message("response_" + std::to_string(kind) + ".bin"), encode(message));
}

TEST(python_response, every_kind_encodes_as_the_python_client_expects) {
  expect_python_bytes(0, error_response{"abc"});
  expect_python_bytes(1, fit_glm_response{v(2, 1), 0.5, v(3, 10), m(2, 3, 20), v(3, 30)});
  expect_python_bytes(2, fit_sparse_glm_response{v(2, 1), 0.25, v(3, 10),
                                                 sparse_matrix<double>(2, 3, n_array<double, 1>{1.5, -2.0},
                                                                       idx({0, 2}), idx({0, 1, 2})),
                                                 v(2, 30), sparse_vector{v(1, 40), idx({5})}});
  // symmetric(3, 10) holds 10, 11, 12, 14, 15 and 18 in its lower triangle and NaN in the places
  // of 13, 16 and 17, so sending the full square would put NaN bytes into the body.
  expect_python_bytes(3, fit_bayesian_glm_response{v(3, 1), symmetric(3, 10), 0.125});
  expect_python_bytes(4, fit_glm_map_response{v(2, 1), symmetric(2, 10)});
  expect_python_bytes(5, fit_gp_regression_map_response{1.5, 0.5, 2.0, symmetric(2, 10), v(3, 20), m(3, 1, 30),
                                                        v(1, 40), v(6, 50)});
  expect_python_bytes(6, predict_gp_regression_map_response{-1.25, v(2, 1), v(3, 10)});
  std::vector<std::byte> blob = bytes_of({'b', 'l', 'o', 'b'});
  // Several fields share a shape, such as v(3, 50) and v(3, 60), and the scalars differ in sign or
  // size, so a swap in field order changes the bytes.
  expect_python_bytes(7, fit_bayesian_gp_regression_response{0.5, -0.5, v(2, 1), v(2, 10), m(1, 2, 20), m(1, 2, 30),
                                                             blob, m(2, 2, 40), v(3, 50), v(3, 60), -1.0, 1.0,
                                                             v(2, 70), v(2, 80), -2.0, 2.0, v(2, 90), v(2, 100)});
  expect_python_bytes(8, predict_bayesian_gp_regression_response{v(2, 1), m(3, 2, 10)});
  expect_python_bytes(9, bayesian_gp_pred_pdf_response{v(2, 1)});
}

} // namespace
} // namespace telka::csvpv1::test
