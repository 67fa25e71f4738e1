#include "computation_server/engine/bayesian_gp_pred_pdf_request_processing.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/math/floating_point.hpp"
#include "computation_server/engine/request_validation.hpp"
#include "computation_server/engine/result_validation.hpp"
#include "statistics/t_distributions_composite.hpp"

namespace telka::csven {

namespace {

double evaluate(satd::t_distributions_composite const& mixture, std::uint8_t distribution_function, double x) {
  switch (distribution_function) {
  case 1:
    return mixture.cdf(x);
  case 2:
    return mixture.ppf(x);
  default:
    return mixture.pdf(x);
  }
}

} // namespace

void validate_bayesian_gp_pred_pdf_request(csvpv1::bayesian_gp_pred_pdf_request const& request) {
  if (request.degrees_of_freedom <= 0) {
    throw invalid_request_error(
        fmt::format("degrees_of_freedom is {}: it must be positive", request.degrees_of_freedom));
  }
  // The distribution functions take x = -inf and +inf (a quantile refuses
  // them as probabilities); NaN is no point at all.
  if (std::isnan(request.x)) detail::throw_non_finite("x");
  // The quantiles of 0 and 1 are the infinite ends of the distribution,
  // which the standard Student-t quantile reports as an overflow.
  if (request.distribution_function == 2 && (request.x == 0.0 || request.x == 1.0)) {
    throw invalid_request_error(
        fmt::format("x is {}: the quantile needs a probability strictly between 0 and 1", request.x));
  }
  auto const& pdfs = request.prediction_pdfs;
  // The response holds one double per column.
  validate_gp_workspace(fmt::format("a distribution of {} points", pdfs.columns()),
                        static_cast<double>(pdfs.columns()));
  long k = pdfs.rows() / 3;
  for (long i = 0; i < pdfs.columns(); ++i) {
    for (long j = 0; j < k; ++j) {
      double w = pdfs(3 * j, i);
      double mu = pdfs(3 * j + 1, i);
      double s = pdfs(3 * j + 2, i);
      if (!(basmt::is_finite(w) && basmt::is_finite(mu) && basmt::is_finite(s))) {
        detail::throw_non_finite("prediction_pdfs");
      }
      // Weights may be negative: the fit's weights are quadrature weights of
      // a sparse grid. A component of weight 0 (a point the prediction gives
      // (0, 0, 0)) is not evaluated; every other one needs a positive scale.
      if (!(w == 0.0 || s > 0.0)) {
        throw invalid_request_error(fmt::format("prediction_pdfs column {} holds the component (weight {}, location {}, "
                                                "scale {}): the scales of weighted components must be positive",
                                                i, w, mu, s));
      }
    }
  }
}

void process_bayesian_gp_pred_pdf_request(csvpv1::response& response, csvpv1::bayesian_gp_pred_pdf_request const& request) {
  validate_bayesian_gp_pred_pdf_request(request);
  auto const& pdfs = request.prediction_pdfs;
  long m = pdfs.columns();
  // One mixture component per complete (weight, location, scale) triple of a
  // column; rows past the last complete triple are not read.
  long k = pdfs.rows() / 3;
  n_array<double, 1> values(m);
  for (long i = 0; i < m; ++i) {
    satd::t_distributions_composite mixture(request.degrees_of_freedom, {pdfs.data() + i * pdfs.rows(), 3, k});
    values(i) = evaluate(mixture, request.distribution_function, request.x);
  }
  validate_finite_result("the predictive distribution is not finite at x", values);
  response.emplace<csvpv1::bayesian_gp_pred_pdf_response>().value_vector = std::move(values);
}

} // namespace telka::csven
