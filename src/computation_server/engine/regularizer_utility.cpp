#include "computation_server/engine/regularizer_utility.hpp"

#include <utility>

#include "base/system/panic.hpp"
#include "model/sparse_regularizer/pseudo_elastic_net_regularizer.hpp"

namespace telka::csven {

namespace {

// The sparse fit hands the maker a variable mapper laid out for its weights;
// the penalty takes it over, so the mapper is moved, never copied.
std::shared_ptr<mdlsr::pseudo_regularizer const> make_pseudo_elastic_net(mdlspc::variable_mapper&& mapper) {
  return std::make_shared<mdlsr::pseudo_elastic_net_regularizer>(std::move(mapper));
}

} // namespace

// Only the pseudo elastic net has a sparse penalty. The dispatch sends
// regularizer values 1 and 2 to the sparse path, so value 1 is refused here,
// before any model work; any other value reaching this point is refused the
// same way.
sparse_regularizer_maker_function make_sparse_regularizer_factory_function(csvpv1::regularizer_t regularizer) {
  switch (regularizer) {
  case csvpv1::regularizer_t::pseudo_elastic_net:
    return make_pseudo_elastic_net;
  default:
    break;
  }
  TELKA_PANIC("invalid regularizer");
}

} // namespace telka::csven
