/*
 * Transposes a request's matrix into memory of the caller's scope, so the returned view is good
 * only as long as that scope.
 */
#include "computation_server/engine/sample_columns.hpp"

#include "linear_algebra/product/trace.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::csven {

n_array_view<double, 2> transpose_to_sample_columns(scoped_allocator& scope, n_array_view<double const, 2> matrix,
                                                    long samples) {
  // A 0 x 5 matrix ends here too, its column count dropped.
  if (matrix.size() == 0) return {nullptr, 0, samples};
  auto columns = allocate_scoped_array<double, 2>(scope, {matrix.columns(), matrix.rows()});
  lino::inplace_copy_transpose(columns, matrix);
  return columns;
}

} // namespace telka::csven
