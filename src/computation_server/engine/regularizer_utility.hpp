#pragma once

#include <functional>
#include <memory>

#include "computation_server/protocol/protocol_enums.hpp"
#include "model/space/variable_mapper.hpp"
#include "model/sparse_regularizer/pseudo_regularizer.hpp"

namespace telka::csven {

// Builds the penalty of a sparse fit around the variable mapper that the
// standard regularizer factory made for the model's weight layout.
using sparse_regularizer_maker_function =
    std::function<std::shared_ptr<mdlsr::pseudo_regularizer const>(mdlspc::variable_mapper&&)>;

// Only pseudo_elastic_net has a sparse penalty; every other value fails with
// "invalid regularizer".
sparse_regularizer_maker_function make_sparse_regularizer_factory_function(csvpv1::regularizer_t regularizer);

} // namespace telka::csven
