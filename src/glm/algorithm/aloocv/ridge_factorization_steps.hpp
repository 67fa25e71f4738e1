#pragma once

#include <optional>
#include <vector>

#include "base/memory/scoped_allocator.hpp"
#include "glm/algorithm/aloocv/ridge_aloocv.hpp"
#include "linear_algebra/decomposition.hpp"
#include "model/space/variable_mapper.hpp"

// The steps that the two forms of the ridge factorization share, and the
// builders of each form. Internal to the ridge ALO-CV computation.
namespace telka::glmalo::detail {

using matrix_view = n_array_view<double, 2>;
using cholesky_factor = std::optional<lind::lower_triangular_subview<double>>;

// The penalized and the fixed weights of a one-hyperparameter mapper, with
// the fixed strengths; false when some weight takes another hyperparameter.
bool split_weights(mdlspc::variable_mapper const& mapper, ridge_factorization& f, std::vector<double>& strengths);

// A zeroed rows x columns matrix of the scope.
matrix_view scoped_matrix(scoped_allocator& scope, long rows, long columns);

// Columns `indexes` of the n x p' features, as rows of a matrix of the scope.
matrix_view gather_variables(scoped_allocator& scope, n_array_view<double const, 2> x,
                             std::vector<long> const& indexes);

// The factorizations of each form, for f with its weights split; empty when
// K is not positive definite or an eigendecomposition fails.
std::optional<ridge_factorization> make_weight_space_factorization(ridge_factorization&& f,
                                                                   std::vector<double> const& strengths,
                                                                   n_array_view<double const, 2> x,
                                                                   n_array_view<double const, 1> y);
// The sample space builds Y^T in `writable` (the rows x itself, or empty)
// when it can.
std::optional<ridge_factorization> make_sample_space_factorization(ridge_factorization&& f,
                                                                   std::vector<double> const& strengths,
                                                                   n_array_view<double const, 2> x,
                                                                   n_array_view<double const, 1> y,
                                                                   n_array_view<double, 2> writable);

// The penalized weights w_P (P) at t = theta^2 in the sample space.
void compute_sample_space_weights(ridge_factorization const& f, double t, n_array_view<double, 1> penalized);

} // namespace telka::glmalo::detail
