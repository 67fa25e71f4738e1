/*
 * Turns a list of per-weight projections into groups of weight indexes, so that mapping theta is a
 * plain scatter of values. The constructor validates the list and builds the groups; map() and the
 * lookups then rely on them without checking again. Archives carry the projection list alone, and
 * reading goes back through the constructor, which derives the groups anew and applies the same
 * validation.
 */
#include "model/space/variable_mapper.hpp"

#include <cmath>
#include <map>

#include <fmt/format.h>

#include "base/assert/assert.hpp"
#include "base/system/panic.hpp"
#include "serialization/binary/scalar_codec.hpp"
#include "serialization/binary/variant_codec.hpp"

namespace telka::mdlspc {

variable_mapper::variable_mapper(std::span<projection const> projections)
    : num_weights_(static_cast<long>(projections.size())), projections_(projections.begin(), projections.end()) {
  // Ordered maps make the loops below meet keys in ascending order, and appending i in increasing
  // order keeps the members of each group ascending.
  std::map<long, std::vector<long>> variable_groups;
  std::map<double, std::vector<long>> fixed;
  for (long i = 0; i < num_weights_; ++i) {
    auto const& p = projections_[static_cast<std::size_t>(i)];
    if (auto const* v = std::get_if<variable_projection>(&p)) {
      variable_groups[v->index].push_back(i);
    } else {
      double value = std::get<fixed_projection>(p).value;
      // A NaN has no place in an ordered map of values.
      if (std::isnan(value)) throw invalid_variable_mapping();
      ++num_fixed_;
      fixed[value].push_back(i);
    }
  }
  // Sorted keys must match a running counter: indexes {0, 2} fail at 2 because 1 is expected, and
  // a negative index fails at the first key. Duplicates are fine, they share a group.
  long expected = 0;
  groups_.reserve(variable_groups.size());
  for (auto& [key, members] : variable_groups) {
    if (key != expected) throw invalid_variable_mapping();
    groups_.push_back(std::move(members));
    ++expected;
  }
  fixed_groups_.reserve(fixed.size());
  for (auto& [value, members] : fixed) fixed_groups_.emplace_back(value, std::move(members));
}

// Each weight is in exactly one variable or fixed group, so out is fully written and needs no
// prior fill.
void variable_mapper::map(n_array_view<double const, 1> theta, n_array_view<double, 1> out) const {
  TELKA_ASSERT(theta.extent() == num_hyperparameters());
  TELKA_ASSERT(out.extent() == num_weights_);
  for (std::size_t r = 0; r < groups_.size(); ++r) {
    double t = theta(static_cast<long>(r));
    for (long i : groups_[r]) out(i) = t;
  }
  for (auto const& [value, members] : fixed_groups_) {
    for (long i : members) out(i) = value;
  }
}

// Panics on an index outside the mapper, so -1 can only mean a fixed weight.
long get_domain_index_of(variable_mapper const& mapper, long i) {
  if (i < 0 || i >= mapper.num_weights()) {
    TELKA_PANIC(fmt::format("weight {} is outside the {} weights of the mapper", i, mapper.num_weights()));
  }
  auto const& p = mapper.projections()[static_cast<std::size_t>(i)];
  if (auto const* v = std::get_if<variable_mapper::variable_projection>(&p)) return v->index;
  return -1;
}

srzb::writer& operator&(srzb::writer& sink, variable_mapper const& mapper) {
  return sink & mapper.projections();
}

// The target is assigned only once the list has been read and validated, so an invalid list leaves
// it unchanged.
srzb::reader& operator&(srzb::reader& source, variable_mapper& mapper) {
  std::vector<variable_mapper::projection> projections;
  source & projections;
  mapper = variable_mapper(projections);
  return source;
}

srzb::writer& operator&(srzb::writer& sink, variable_mapper::variable_projection const& p) {
  return sink & p.index;
}
srzb::reader& operator&(srzb::reader& source, variable_mapper::variable_projection& p) {
  return source & p.index;
}
srzb::writer& operator&(srzb::writer& sink, variable_mapper::fixed_projection const& p) {
  return sink & p.value;
}
srzb::reader& operator&(srzb::reader& source, variable_mapper::fixed_projection& p) {
  return source & p.value;
}

} // namespace telka::mdlspc
