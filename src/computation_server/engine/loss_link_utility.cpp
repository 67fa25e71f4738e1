#include "computation_server/engine/loss_link_utility.hpp"

#include <memory>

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
      return std::make_shared<mdll::multinomial_logistic_loss_link>(a, a == b ? 1 : a - b);
    };
  default:
    return [](long, long) -> std::shared_ptr<mdll::multilinear_loss_link const> {
      return std::make_shared<mdll::l2_loss_link>();
    };
  }
}

bool is_regression_loss_link(csvpv1::loss_link_t loss_link) { return loss_link == csvpv1::loss_link_t::l2; }

} // namespace telka::csven
