#include "computation_server/engine/bayesian_gp_pred_pdf_request_processing.hpp"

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
