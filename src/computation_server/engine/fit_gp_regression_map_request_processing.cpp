/*
 * Answers one MAP Gaussian-process regression request: it validates, transposes the samples,
 * builds the kernel and runs the optimizer from the request's start point or the default one. The
 * fit writes into arrays allocated here, which are then moved into the response. The response is
 * replaced only after the finiteness check, so a failure before that leaves it as it was.
 */
#include "computation_server/engine/fit_gp_regression_map_request_processing.hpp"

#include <algorithm>

#include "computation_server/engine/covariance_function_utility.hpp"
#include "computation_server/engine/gp_fit_settings.hpp"
#include "computation_server/engine/request_validation.hpp"
#include "computation_server/engine/result_validation.hpp"
#include "computation_server/engine/sample_columns.hpp"
#include "gaussian_process/model/map_model.hpp"
#include "linear_algebra/product/full_symmetric.hpp"

namespace telka::csven {

void validate_fit_gp_regression_map_request(csvpv1::fit_gp_regression_map_request const& request) {
  // The head taken below has min(2, extent) entries: none for an empty vector, one for a single
  // value, two for a vector of five, so it never reaches past the end.
  auto theta = request.hyperparameter_vector.cview();
  validate_gp_fit_fields("a fit", request.feature_matrix, request.regressor_matrix, request.target_vector, theta,
                         gprm::estimate_fit_workspace_doubles(static_cast<double>(request.feature_matrix.rows())));
  // Entries after the second are not read.
  validate_gp_hyperparameters(theta.head(std::min<long>(2, theta.extent())), zero_noise::rejected);
}

void process_fit_gp_regression_map_request(csvpv1::response& response,
                                           csvpv1::fit_gp_regression_map_request const& request) {
  // Must come first, since the extents read below size the allocations and the start point reads a
  // second entry whenever there is a first.
  validate_fit_gp_regression_map_request(request);
  auto scope = make_scoped_allocator();
  long n = request.feature_matrix.rows();
  // An empty matrix can still report columns, so its size decides: 0 x 3 gives q = 0, an n x 0
  // whitened matrix and an empty beta.
  long q = request.regressor_matrix.size() > 0 ? request.regressor_matrix.columns() : 0;

  auto x = transpose_to_sample_columns(scope, request.feature_matrix, n);
  auto h = transpose_to_sample_columns(scope, request.regressor_matrix, n);
  memmg::managed_ptr<gprcv::covariance_function> kernel(&scope);
  make_covariance_function(kernel, request.covariance_function);
  gprsp::problem_descriptor problem{.covariance_function = kernel.get(), .y = request.target_vector, .x = x, .h = h};

  auto start = make_gp_start_point(scope, request.hyperparameter_vector, 2.0, 0.05);

  n_array<double, 1> alpha(n);
  n_array<double, 2> whitened(n, q);
  n_array<double, 1> beta(q);
  n_array<double, 2, linb::symmetric_structure> hessian({2, 2});
  n_array<double, 1> cholesky_factor(lint::packed_size(n));
  // The hyperparameters go in as the start point and are read back after the fit as the result.
  gprm::map_model model{
      .hyperparameters = start,
      .alpha = alpha,
      .whitened = whitened,
      .beta = beta,
      .hessian = hessian,
      .l = {cholesky_factor.data(), n},
  };

  gprm::map_model_options options{
      .log_parameter_posterior = request.log_parameter_posterior,
      .optimizer = make_gp_optimizer_options(),
  };
  gprm::map_model_descriptor descriptor(options);
  descriptor.fit(model, problem);

  // The response carries the full symmetric Hessian.
  linp::mirror_lower_triangle({hessian.data(), {2, 2}, {1, 2}});
  // Has to precede the moves below, which take the contents of these arrays.
  validate_finite_result("the fit is not finite", model.hyperparameters, model.s_squared, hessian, alpha, whitened, beta,
                         cholesky_factor);
  auto& fitted = response.emplace<csvpv1::fit_gp_regression_map_response>();
  fitted.length_scale = model.hyperparameters(0);
  fitted.noise_ratio = model.hyperparameters(1);
  fitted.s_squared = model.s_squared;
  fitted.hessian_matrix = std::move(hessian);
  fitted.alpha_vector = std::move(alpha);
  fitted.whitened_regressor_matrix = std::move(whitened);
  fitted.beta_vector = std::move(beta);
  fitted.cholesky_factor = std::move(cholesky_factor);
}

} // namespace telka::csven
