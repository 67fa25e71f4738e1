/*
 * Evaluates the squared error of one predictor per sample together with its derivatives up to the
 * fourth order. Only the value and the first derivative depend on the data; the second is the
 * constant 2 and the higher ones are 0, so those methods take just the sample count from y. Every
 * method returns true, and the workspace argument is never read.
 */
#include "model/loss_link/l2_loss_link.hpp"

namespace telka::mdll {

namespace {

// The predictor of sample i: 0 when eta has no row.
double predictor(multilinear_loss_link::matrix_type eta, long i) { return eta.rows() > 0 ? eta(0, i) : 0.0; }

// The derivative of (q - y)^2 by q: q = 3 and y = 1 give 4. The results go to consecutive
// positions from out, so the outputs passed in must store their samples contiguously.
void fill_first_derivatives(multilinear_loss_link::vector_type y, multilinear_loss_link::matrix_type eta,
                            double* out) {
  long n = y.extent();
  for (long i = 0; i < n; ++i) out[i] = 2.0 * (predictor(eta, i) - y(i));
}

// Writes the constant into the one row of a matrix output, if it has one.
void fill_row(multilinear_loss_link::matrix_output out, long n, double value) {
  if (out.rows() == 0) return;
  for (long i = 0; i < n; ++i) out(0, i) = value;
}

} // namespace

bool l2_loss_link::compute_value_vector(loss_link_workspace const*, vector_type y, matrix_type eta,
                                        vector_output out) const {
  long n = y.extent();
  for (long i = 0; i < n; ++i) {
    // Without a row in eta the residual is -y(i), so the value becomes y(i) squared.
    double r = predictor(eta, i) - y(i);
    out(i) = r * r;
  }
  return true;
}

bool l2_loss_link::compute_derivative1_matrix(loss_link_workspace const*, vector_type y, matrix_type eta,
                                              matrix_output out) const {
  // The check keeps an output without rows from being written through its raw pointer.
  if (out.rows() > 0) fill_first_derivatives(y, eta, out.data());
  return true;
}

// The index is ignored, as the domain has a single entry and the slice is the whole gradient.
bool l2_loss_link::compute_derivative1_slice_vector(loss_link_workspace const*, vector_type y, matrix_type eta,
                                                    long, vector_output out) const {
  fill_first_derivatives(y, eta, out.data());
  return true;
}

// The full domain is as large as the reduced one, so this equals compute_derivative1_matrix.
bool l2_loss_link::compute_full_derivative1_matrix(loss_link_workspace const*, vector_type y, matrix_type eta,
                                                   matrix_output out) const {
  if (out.rows() > 0) fill_first_derivatives(y, eta, out.data());
  return true;
}

bool l2_loss_link::compute_derivative2_matrix(loss_link_workspace const*, vector_type y, matrix_type,
                                              matrix_output out) const {
  fill_row(out, y.extent(), 2.0);
  return true;
}

bool l2_loss_link::compute_derivative2_slice_matrix(loss_link_workspace const*, vector_type y, matrix_type, long,
                                                    matrix_output out) const {
  fill_row(out, y.extent(), 2.0);
  return true;
}

// The second derivative is a 1 by 1 matrix per sample, hence its own diagonal.
bool l2_loss_link::compute_derivative2_diagonal_matrix(loss_link_workspace const*, vector_type y, matrix_type,
                                                       matrix_output out) const {
  fill_row(out, y.extent(), 2.0);
  return true;
}

bool l2_loss_link::compute_derivative3_vector(loss_link_workspace const*, vector_type y, matrix_type, long, long,
                                              long, vector_output out) const {
  long n = y.extent();
  // The zeros must be written: compute_derivative3_contraction reads the vector right after the
  // call.
  for (long i = 0; i < n; ++i) out(i) = 0.0;
  return true;
}

bool l2_loss_link::compute_derivative3_slice_matrix(loss_link_workspace const*, vector_type y, matrix_type, long,
                                                    matrix_output out) const {
  fill_row(out, y.extent(), 0.0);
  return true;
}

bool l2_loss_link::compute_derivative4_vector(loss_link_workspace const*, vector_type y, matrix_type, long, long,
                                              long, long, vector_output out) const {
  long n = y.extent();
  for (long i = 0; i < n; ++i) out(i) = 0.0;
  return true;
}

} // namespace telka::mdll
