/*
 * Defaults for sparse objectives: an empty blacklist and the out-of-line destructor.
 */
#include "optimization/algorithm/sparse_objective.hpp"

namespace telka::optj {

sparse_objective::~sparse_objective() = default;

n_array_view<long const, 1> sparse_objective::variable_blacklist() const { return {}; }

} // namespace telka::optj
