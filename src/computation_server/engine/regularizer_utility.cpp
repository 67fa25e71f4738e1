#include "computation_server/engine/regularizer_utility.hpp"

#include <utility>

#include "base/system/panic.hpp"
#include "model/sparse_regularizer/pseudo_elastic_net_regularizer.hpp"

namespace telka::csven {

sparse_regularizer_maker_function make_sparse_regularizer_factory_function(csvpv1::regularizer_t regularizer) {
  if (regularizer != csvpv1::regularizer_t::pseudo_elastic_net) {
    TELKA_PANIC("invalid regularizer");
  }
  return [](mdlspc::variable_mapper&& mapper) -> std::shared_ptr<mdlsr::pseudo_regularizer const> {
    return std::make_shared<mdlsr::pseudo_elastic_net_regularizer>(std::move(mapper));
  };
}

} // namespace telka::csven
