/*
 * Turns the protocol's loss link into what a fit needs: a factory for the link object, the choice
 * between regression and classification, and the class count for memory estimates.
 */
#include "computation_server/engine/loss_link_utility.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "model/loss_link/l2_loss_link.hpp"
#include "model/loss_link/multinomial_logistic_loss_link.hpp"

namespace telka::csven {

glmm::loss_link_factory_function make_loss_link_factory(csvpv1::loss_link_t loss_link) {
  switch (loss_link) {
  case csvpv1::loss_link_t::multinomial_logistic:
    return [](long a, long b) -> std::shared_ptr<mdll::multilinear_loss_link const> {
      return std::make_shared<mdll::multinomial_logistic_loss_link>(a, a - b);
    };
  case csvpv1::loss_link_t::multinomial_logistic_baseline:
    return [](long a, long b) -> std::shared_ptr<mdll::multilinear_loss_link const> {
      // Counts (3, 3) give one reference class here but none in the case above; (3, 1) gives two
      // in both.
      return std::make_shared<mdll::multinomial_logistic_loss_link>(a, a == b ? 1 : a - b);
    };
  default:
    return [](long, long) -> std::shared_ptr<mdll::multilinear_loss_link const> {
      return std::make_shared<mdll::l2_loss_link>();
    };
  }
}

bool is_regression_loss_link(csvpv1::loss_link_t loss_link) { return loss_link == csvpv1::loss_link_t::l2; }

double count_classes(n_array_view<double const, 1> labels) {
  std::vector<double> sorted;
  sorted.reserve(static_cast<std::size_t>(labels.extent()));
  // NaN has no place in the ordering std::sort requires, so non-finite labels are dropped first.
  for (long i = 0; i < labels.extent(); ++i)
    if (std::isfinite(labels(i))) sorted.push_back(labels(i));
  std::sort(sorted.begin(), sorted.end());
  // Labels 2, 0, 2 sort to 0, 2, 2 and count as 2; no labels count as 0.
  return static_cast<double>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
}

} // namespace telka::csven
