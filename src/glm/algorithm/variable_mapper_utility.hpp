#pragma once

#include "model/space/variable_mapper.hpp"

namespace telka::glma {

// The mapper for the weight layout of a model with p features, D predictor
// rows and K classes: D blocks of p feature weights followed by the row's
// bias weight, the last block without its bias when every class has a row
// (D > 1, K = D) and there is a bias. Every weight takes hyperparameter 0,
// except that unregularized biases are fixed at 0.0. A provided mapper with
// weights is returned as it is when its weight count fits the layout.
mdlspc::variable_mapper make_variable_mapper(mdlspc::variable_mapper const& provided, long p, bool with_bias,
                                             bool regularize_bias, long K, long D);

// m = D (p + b) - c of the layout above.
long compute_weight_count(long p, bool with_bias, long K, long D);

} // namespace telka::glma
