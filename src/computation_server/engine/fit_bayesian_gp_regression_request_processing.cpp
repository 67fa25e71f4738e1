/*
 * Runs a Bayesian Gaussian-process regression for a request and answers with the fitted quantities
 * and an encoded predictor for later predictions. The request's data, the chosen kernel and a
 * start point in log coordinates go into the model fit, which leaves weighted hyperparameter
 * points, per-point intermediates and two marginals in the model. The order after the fit is
 * binding: the results are checked, then the predictor is encoded from the model's arrays, and
 * after that the arrays are moved into the response. A failure in validation, in the fit or in the
 * check leaves the response as it was.
 */
#include "computation_server/engine/fit_bayesian_gp_regression_request_processing.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/math/floating_point.hpp"
#include "computation_server/engine/bayesian_gp_predictor.hpp"
#include "computation_server/engine/covariance_function_utility.hpp"
#include "computation_server/engine/gp_fit_settings.hpp"
#include "computation_server/engine/memory_validation.hpp"
#include "computation_server/engine/request_validation.hpp"
#include "computation_server/engine/result_validation.hpp"
#include "computation_server/engine/sample_columns.hpp"
#include "gaussian_process/bayesian_model/bayesian_model.hpp"
#include "gaussian_process/posterior_approx/approximation_memory_error.hpp"
#include "serialization/binary/write_buffer.hpp"

namespace telka::csven {

namespace {

// The two arguments are the settings that depend on the request or on the memory at hand; the
// others are the same for every fit.
gprbm::model_options make_model_options(double interpolation_tolerance, double memory_limit_bytes) {
  return {
      .optimizer = make_gp_optimizer_options(),
      .approximator = {.bracketer = {.tolerance = 0.001},
                       .separable_node_count = 75,
                       .interpolator = {.tolerance = interpolation_tolerance},
                       .memory_limit_bytes = memory_limit_bytes},
      .m = 50,
  };
}

// The marginal's range and its values at the node tables.
void fill_marginal(double& lower, double& upper, n_array<double, 1>& pdf, n_array<double, 1>& cdf,
                   gprpx::marginal const& marginal) {
  lower = marginal.lo;
  upper = marginal.hi;
  pdf = marginal.pdf;
  cdf = marginal.cdf;
}

} // namespace

void validate_fit_bayesian_gp_regression_request(csvpv1::fit_bayesian_gp_regression_request const& request) {
  double tolerance = request.interpolation_tolerance;
  // The condition is negated as a whole so that NaN, which fails every comparison, is refused as
  // well.
  if (!(tolerance > 0.0 && basmt::is_finite(tolerance))) {
    throw invalid_request_error(
        fmt::format("interpolation_tolerance is {}: it must be finite and positive", tolerance));
  }
  // The row count enters the estimate as a double, so a workspace that grows with powers of n
  // cannot overflow an integer before it is compared with the memory.
  validate_gp_fit_fields("a Bayesian fit", request.feature_matrix, request.regressor_matrix, request.target_vector,
                         request.hyperparameter_vector,
                         gprbm::estimate_fit_workspace_doubles(static_cast<double>(request.feature_matrix.rows())));
}

void process_fit_bayesian_gp_regression_request(csvpv1::response& response,
                                                csvpv1::fit_bayesian_gp_regression_request const& request) {
  validate_fit_bayesian_gp_regression_request(request);
  auto scope = make_scoped_allocator();
  long n = request.feature_matrix.rows();
  auto x = transpose_to_sample_columns(scope, request.feature_matrix, n);
  auto h = transpose_to_sample_columns(scope, request.regressor_matrix, n);
  memmg::managed_ptr<gprcv::covariance_function> kernel(&scope);
  make_covariance_function(kernel, request.covariance_function);
  // The problem holds the kernel by raw pointer, so the managed pointer above has to stay alive
  // until the fit is done.
  gprsp::problem_descriptor problem{.covariance_function = kernel.get(), .y = request.target_vector, .x = x, .h = h};

  // The start point in log coordinates; by default (ln 2, ln 0.05).
  auto start = make_gp_start_point(scope, request.hyperparameter_vector, 0.6931471805599453, -2.995732273553991);

  // The model gets a view of this matrix, one row and column per hyperparameter, so the storage
  // must outlive the fit. It is not part of the response.
  n_array<double, 2, linb::symmetric_structure> hessian({2, 2});
  gprbm::model model;
  // The mode works in both directions: it carries the start point into the fit and is read
  // afterwards as the result, with ln l at index 0 and ln eta at index 1.
  model.mode = start;
  model.hessian = hessian.view();
  // The grid's points may take what the request may still take.
  auto options = make_model_options(request.interpolation_tolerance, gp_memory_allowance_bytes());
  gprbm::setup_model(model, scope, options);
  try {
    gprbm::model_descriptor(options).fit(model, problem);
  } catch (gprpx::approximation_memory_error const& e) {
    // Running out of room is reported as a fault of the request because the client can cure it: a
    // larger tolerance lets the grid stop at fewer points.
    throw invalid_request_error(fmt::format("the posterior approximation needs more than {} points ({}) at "
                                            "interpolation_tolerance {}: raise the tolerance",
                                            e.points, format_memory_size(e.bytes), request.interpolation_tolerance));
  }

  auto const& intermediates = model.intermediates;
  auto const& l_marginal = model.log_length_scale_marginal;
  auto const& eta_marginal = model.log_noise_ratio_marginal;
  // The check covers the intermediates too, since a NaN among them would otherwise travel
  // unnoticed inside the encoded predictor and surface only in a later prediction.
  validate_finite_result("the fit is not finite", model.mode, model.points, model.weights,
                         model.coefficient_variance_factors, intermediates.cholesky_factors, intermediates.s_squared,
                         intermediates.beta, intermediates.alpha, intermediates.whitened, l_marginal.lo, l_marginal.hi,
                         l_marginal.pdf, l_marginal.cdf, eta_marginal.lo, eta_marginal.hi, eta_marginal.pdf,
                         eta_marginal.cdf);
  std::vector<std::byte> predictor;
  // The record only refers to the model's points, weights and intermediates, so the encoding must
  // be complete before the moves below empty them.
  srzb::write_buffer(
      predictor,
      bayesian_gp_predictor{.points = model.points, .weights = model.weights, .intermediates = &model.intermediates});

  auto& fitted = response.emplace<csvpv1::fit_bayesian_gp_regression_response>();
  fitted.log_length_scale = model.mode(0);
  fitted.log_noise_ratio = model.mode(1);
  fitted.weight_vector = std::move(model.weights);
  // S^2 and beta go out both here and in the predictor; the Cholesky factors, alpha and the
  // whitened factors reach the client in the predictor alone.
  fitted.s_squared_vector = std::move(model.intermediates.s_squared);
  fitted.beta_scale_matrix = std::move(model.coefficient_variance_factors);
  fitted.beta_matrix = std::move(model.intermediates.beta);
  fitted.predictor = std::move(predictor);
  fitted.point_matrix = std::move(model.points);
  fitted.pdf_node_vector = model.pdf_nodes;
  fitted.cdf_node_vector = model.cdf_nodes;
  fill_marginal(fitted.log_length_scale_lower, fitted.log_length_scale_upper, fitted.log_length_scale_pdf_vector,
                fitted.log_length_scale_cdf_vector, model.log_length_scale_marginal);
  fill_marginal(fitted.log_noise_ratio_lower, fitted.log_noise_ratio_upper, fitted.log_noise_ratio_pdf_vector,
                fitted.log_noise_ratio_cdf_vector, model.log_noise_ratio_marginal);
}

} // namespace telka::csven
