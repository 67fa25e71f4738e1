#pragma once

#include "glm/algorithm/active_variable_indexer.hpp"
#include "n_array/type/n_array_view.hpp"
#include "serialization/binary/aggregate_codec.hpp"

namespace telka::glmsj {

// The on weights of a sign region as the inner fit sees them. Views and a
// pointer only: the ALO-CV objective of the region owns what they refer to.
struct active_variable_descriptor {
  // The on weight numbers, ascending.
  n_array_view<long const, 1> variable_indexes;
  // Their signs: -1, +1, or 0 for a weight without sign constraint.
  n_array_view<signed char const, 1> variable_signs;
  // For each on weight, the index of its class among the active classes.
  n_array_view<long const, 1> active_class_indexes;
  // The classes that hold at least one on weight, ascending.
  n_array_view<long const, 1> active_classes;
  // The indexer of the on weights as entries c p + f of a model over the
  // feature matrix that reads them, p being its rows: weight i reads row f of
  // that matrix for class c. Over X^T these are the weight numbers; over a
  // matrix of only the rows that the on weights read, they are not.
  glma::active_variable_indexer const* indexer = nullptr;
};

} // namespace telka::glmsj

namespace telka::srzb {
template <>
inline constexpr bool is_aggregate_record<glmsj::active_variable_descriptor> = true;
} // namespace telka::srzb
