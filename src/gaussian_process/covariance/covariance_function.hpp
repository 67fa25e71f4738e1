#pragma once

#include "base/memory/managed_ptr.hpp"
#include "n_array/type/n_array.hpp"
#include "n_array/type/packed_matrix_view.hpp"

// Isotropic unit-variance correlation kernels of one hyperparameter, the
// length scale l (params[0], natural units). Points are the columns of a
// d x n view. The correlation matrix of the sample points and its
// derivatives by l are symmetric with an implied diagonal (1 for the
// correlations, 0 for the derivatives) and their strict lower triangle packed
// by columns; for n = 1 they are empty.
namespace telka::gprcv {

using unit_diagonal_view = lint::pdx_matrix_view<double, linb::dx_symmetric_structure<bast::matrix_diagonal_fill_t::unit>>;
using unit_diagonal_cview =
    lint::pdx_matrix_view<double const, linb::dx_symmetric_structure<bast::matrix_diagonal_fill_t::unit>>;
using zero_diagonal_view = lint::pdx_matrix_view<double, linb::dx_symmetric_structure<bast::matrix_diagonal_fill_t::zero>>;
using points_view = n_array_view<double const, 2>;
using parameters_view = n_array_view<double const, 1>;

// What a kernel keeps about one set of sample points.
class covariance_function_workspace {
public:
  virtual ~covariance_function_workspace();
};

// The pairwise distances (or squared distances) of the sample points in the
// packed strict-lower order; nothing in it depends on l.
class distance_workspace final : public covariance_function_workspace {
public:
  n_array<double, 1> distances; // on the default resource
};

// out[k] = the Euclidean distance of the pair k (i > j, packed order): the
// sum over coordinates, in order, of (x_i - x_j)^2 in plain double
// arithmetic, then its square root; the squared form stores the sum itself.
void compute_norm2_matrix(zero_diagonal_view out, points_view x);
void compute_norm2_squared_matrix(zero_diagonal_view out, points_view x);

// A stateless kernel. Every operation is constant. In the derivative
// operations k is the value matrix that compute_value_matrix gave for the
// same points and parameters (out may be k's storage: each output element
// depends only on the element of k at its index) and index names the
// hyperparameter to differentiate by (not read with one hyperparameter).
class covariance_function {
public:
  virtual ~covariance_function();

  virtual long num_parameters() const = 0;
  // out must be empty; the workspace comes from out's resource.
  virtual void make_workspace(memmg::managed_ptr<covariance_function_workspace>& out, points_view x) const = 0;
  // Brings the workspace up to date for new parameters; false: the kernel is
  // undefined there.
  virtual bool compute_workspace(covariance_function_workspace* ws, points_view x, parameters_view params) const = 0;
  // K of the sample points.
  virtual void compute_value_matrix(unit_diagonal_view out, covariance_function_workspace const* ws, points_view x,
                                    parameters_view params) const = 0;
  // K = out + c 11^T with a zero-diagonal out. Fails with "not implemented"
  // unless the kernel provides it.
  virtual void compute_value_cavity_matrix(zero_diagonal_view out, double& c, covariance_function_workspace const* ws,
                                           points_view x, parameters_view params) const;
  // out(i, j) = k(x1 column i, x2 column j): out is n x m for x1 d x n and x2
  // d x m; no workspace.
  virtual void compute_value_matrix(n_array_view<double, 2> out, points_view x1, points_view x2,
                                    parameters_view params) const = 0;
  // What the cross correlations are a function of: out(i, j) = the distance
  // (or squared distance, as the workspace holds it) of x1 column i and x2
  // column j, by the same sums as the cross form above; out is n x m.
  virtual void compute_distance_matrix(n_array_view<double, 2> out, points_view x1, points_view x2) const = 0;
  // The cross correlations from such a matrix of distances (out and
  // distances of the same extents): the cross form's exponent of each entry,
  // its exponential vectorized and within one unit in the last place, so
  // that many length scales share one distance matrix.
  virtual void compute_value_matrix_from_distances(n_array_view<double, 2> out, n_array_view<double const, 2> distances,
                                                   parameters_view params) const = 0;
  // dK/dl, d^2K/dl^2 and d^3K/dl^3.
  virtual void compute_derivative1_matrix(zero_diagonal_view out, covariance_function_workspace const* ws,
                                          points_view x, parameters_view params, unit_diagonal_cview k,
                                          long index) const = 0;
  virtual void compute_derivative2_matrix(zero_diagonal_view out, covariance_function_workspace const* ws,
                                          points_view x, parameters_view params, unit_diagonal_cview k,
                                          long index) const = 0;
  virtual void compute_derivative3_matrix(zero_diagonal_view out, covariance_function_workspace const* ws,
                                          points_view x, parameters_view params, unit_diagonal_cview k,
                                          long index) const = 0;
};

} // namespace telka::gprcv
