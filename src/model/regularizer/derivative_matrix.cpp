#include "model/regularizer/derivative_matrix.hpp"

#include "model/regularizer/sparse_matrix_builder.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::mdlr {

namespace {

// The number of weights in the groups r mod k of rows 0..rows-1: an upper
// bound of the entries, (rows / k) (m - fixed) when k divides rows.
long entry_bound(mdlspc::variable_mapper const& mapper, long rows) {
  long k = mapper.num_hyperparameters(), bound = 0;
  for (long r = 0; r < rows; ++r) bound += mapper.range_indexes(r % k).extent();
  return bound;
}

} // namespace

regularizer_status compute_derivative1_matrix(mdlspc::variable_mapper const& mapper,
                                              basf::function_ref<double(long, long)> f,
                                              n_array_view<double const, 1> theta, sparse_matrix_type& out) {
  long c = theta.extent(), k = mapper.num_hyperparameters();
  // Nothing is regularized, or there is no hyperparameter: nothing to store.
  if (c == 0 || k == 0) return regularizer_status::not_provided;
  sparse_matrix_builder builder(entry_bound(mapper, c), c);
  for (long r = 0; r < c; ++r) {
    builder.start_row(r);
    for (long i : mapper.range_indexes(r % k)) builder.add(2.0 * theta(r) * f(r, i), i);
  }
  return builder.finish(c, mapper.num_weights(), out);
}

regularizer_status compute_derivative2_matrix(mdlspc::variable_mapper const& mapper,
                                              basf::function_ref<double(long, long)> f, long k_prime,
                                              sparse_matrix_type& out) {
  long k = mapper.num_hyperparameters();
  if (k_prime <= 0 || k == 0) return regularizer_status::not_provided;
  long rows = lint::packed_size(k_prime);
  sparse_matrix_builder builder(entry_bound(mapper, k_prime), rows);
  long next = 0;
  for (long r = 0; r < k_prime; ++r) {
    // The rows before the pair (r, r) are empty.
    long diagonal = lint::pair_index(k_prime, r, r);
    for (; next <= diagonal; ++next) builder.start_row(next);
    for (long i : mapper.range_indexes(r % k)) builder.add(2.0 * f(r, i), i);
  }
  for (; next < rows; ++next) builder.start_row(next);
  return builder.finish(rows, mapper.num_weights(), out);
}

} // namespace telka::mdlr
