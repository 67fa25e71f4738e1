#pragma once

#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "model/space/invalid_variable_mapping.hpp"
#include "n_array/type/n_array_view.hpp"
#include "serialization/binary/reader.hpp"
#include "serialization/binary/writer.hpp"

namespace telka::mdlspc {

// Decides, for every weight of a model, where its regularization strength
// comes from: one entry of the hyperparameter vector theta, or a fixed value.
// Mapping theta gives one value per weight.
class variable_mapper {
public:
  // The weight takes theta[index].
  struct variable_projection {
    long index = 0;
    friend bool operator==(variable_projection const&, variable_projection const&) = default;
  };
  // The weight takes a fixed value.
  struct fixed_projection {
    double value = 0.0;
    friend bool operator==(fixed_projection const&, fixed_projection const&) = default;
  };
  using projection = std::variant<variable_projection, fixed_projection>;
  // One distinct fixed value and the weights that take it, ascending.
  using fixed_group = std::pair<double, std::vector<long>>;

  // The empty mapper: no weights, no groups.
  variable_mapper() = default;
  // Throws invalid_variable_mapping unless the hyperparameter indexes used
  // are exactly 0..k-1 (and every fixed value is a number).
  explicit variable_mapper(std::span<projection const> projections);

  long num_weights() const noexcept { return num_weights_; }
  long num_fixed() const noexcept { return num_fixed_; }
  // k, the number of hyperparameter groups.
  long num_hyperparameters() const noexcept { return static_cast<long>(groups_.size()); }
  bool empty() const noexcept { return num_weights_ == 0; }

  std::span<projection const> projections() const noexcept { return projections_; }
  std::span<fixed_group const> fixed_groups() const noexcept { return fixed_groups_; }
  // The weights of hyperparameter group r, ascending.
  n_array_view<long const, 1> range_indexes(long r) const noexcept {
    auto const& g = groups_[static_cast<std::size_t>(r)];
    return {g.data(), static_cast<long>(g.size())};
  }

  // out_i = theta[r] for every weight of group r, then the fixed values.
  // theta has k entries and out m.
  void map(n_array_view<double const, 1> theta, n_array_view<double, 1> out) const;

  friend bool operator==(variable_mapper const&, variable_mapper const&) = default;

private:
  long num_weights_ = 0;
  long num_fixed_ = 0;
  std::vector<projection> projections_;
  std::vector<std::vector<long>> groups_;
  std::vector<fixed_group> fixed_groups_;
};

// The hyperparameter index of weight i, -1 for a fixed weight.
long get_domain_index_of(variable_mapper const& mapper, long i);

// The archive of a mapper is its projection list: a u64 count, then per
// weight the u8 alternative index and the 8-byte payload.
srzb::writer& operator&(srzb::writer& sink, variable_mapper const& mapper);
// Rebuilds the target from the list read; an invalid list throws
// invalid_variable_mapping.
srzb::reader& operator&(srzb::reader& source, variable_mapper& mapper);

srzb::writer& operator&(srzb::writer& sink, variable_mapper::variable_projection const& p);
srzb::reader& operator&(srzb::reader& source, variable_mapper::variable_projection& p);
srzb::writer& operator&(srzb::writer& sink, variable_mapper::fixed_projection const& p);
srzb::reader& operator&(srzb::reader& source, variable_mapper::fixed_projection& p);

} // namespace telka::mdlspc
