#include "model/sparse_regularizer/derivative_matrix.hpp"

#include <vector>

#include "model/regularizer/sparse_matrix_builder.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::mdlsr {

namespace {

// The group of each active position (-1 for a fixed weight) and an upper
// bound of the entries of rows 0..rows-1: (rows / k) a when k divides rows
// and every active weight has a group.
struct active_groups {
  std::vector<long> group;
  long bound = 0;

  active_groups(mdlspc::variable_mapper const& mapper, n_array_view<long const, 1> active, long rows) {
    long k = mapper.num_hyperparameters();
    std::vector<long> members(static_cast<std::size_t>(k), 0);
    group.reserve(static_cast<std::size_t>(active.extent()));
    for (long l = 0; l < active.extent(); ++l) {
      long r = mdlspc::get_domain_index_of(mapper, active(l));
      group.push_back(r);
      if (r >= 0) ++members[static_cast<std::size_t>(r)];
    }
    for (long h = 0; h < rows; ++h) bound += members[static_cast<std::size_t>(h % k)];
  }
};

} // namespace

mdlr::regularizer_status compute_derivative1_matrix(mdlspc::variable_mapper const& mapper,
                                                    n_array_view<long const, 1> active,
                                                    basf::function_ref<double(long, long)> f,
                                                    n_array_view<double const, 1> theta, sparse_matrix_type& out) {
  long c = theta.extent(), k = mapper.num_hyperparameters(), a = active.extent();
  // Nothing is regularized, or there is no hyperparameter: nothing to store.
  if (c == 0 || k == 0) return mdlr::regularizer_status::not_provided;
  active_groups groups(mapper, active, c);
  mdlr::sparse_matrix_builder builder(groups.bound, c);
  for (long h = 0; h < c; ++h) {
    builder.start_row(h);
    for (long l = 0; l < a; ++l) {
      if (groups.group[static_cast<std::size_t>(l)] != h % k) continue;
      builder.add(2.0 * theta(h) * f(h, l), l);
    }
  }
  return builder.finish(c, a, out);
}

mdlr::regularizer_status compute_derivative2_matrix(mdlspc::variable_mapper const& mapper,
                                                    n_array_view<long const, 1> active,
                                                    basf::function_ref<double(long, long)> f, long c,
                                                    sparse_matrix_type& out) {
  long k = mapper.num_hyperparameters(), a = active.extent();
  if (c <= 0 || k == 0) return mdlr::regularizer_status::not_provided;
  long rows = lint::packed_size(c);
  active_groups groups(mapper, active, c);
  mdlr::sparse_matrix_builder builder(groups.bound, rows);
  long next = 0;
  for (long h = 0; h < c; ++h) {
    // The rows before the pair (h, h) are empty.
    long diagonal = lint::pair_index(c, h, h);
    for (; next <= diagonal; ++next) builder.start_row(next);
    for (long l = 0; l < a; ++l) {
      if (groups.group[static_cast<std::size_t>(l)] != h % k) continue;
      builder.add(2.0 * f(h, l), l);
    }
  }
  for (; next < rows; ++next) builder.start_row(next);
  return builder.finish(rows, a, out);
}

} // namespace telka::mdlsr
