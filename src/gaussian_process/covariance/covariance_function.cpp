/*
 * Holds the kernel base classes' out-of-line members and the pairwise distance loops, one template
 * serving both the rooted and the squared form.
 */
#include "gaussian_process/covariance/covariance_function.hpp"

#include <cmath>

#include "base/system/panic.hpp"

namespace telka::gprcv {

covariance_function_workspace::~covariance_function_workspace() = default;

covariance_function::~covariance_function() = default;

void covariance_function::compute_value_cavity_matrix(zero_diagonal_view, double&, covariance_function_workspace const*,
                                                      points_view, parameters_view) const {
  TELKA_PANIC("not implemented");
}

namespace {

template <bool take_root>
void compute_pair_norms(zero_diagonal_view out, points_view x) {
  long d = x.rows();
  long n = x.columns();
  double* o = out.data();
  for (long j = 0; j < n; ++j) {
    double const* xj = x.data() + j * d;
    // Starting below the diagonal and advancing o once per pair yields the packed column order: n
    // = 3 writes (1,0), (2,0), (2,1). With n = 1 nothing is written; otherwise out must hold
    // n(n-1)/2 elements.
    for (long i = j + 1; i < n; ++i) {
      double const* xi = x.data() + i * d;
      double s = 0.0;
      for (long k = 0; k < d; ++k) {
        double t = xi[k] - xj[k];
        s += t * t;
      }
      *o++ = take_root ? std::sqrt(s) : s;
    }
  }
}

} // namespace

void compute_norm2_matrix(zero_diagonal_view out, points_view x) { compute_pair_norms<true>(out, x); }

void compute_norm2_squared_matrix(zero_diagonal_view out, points_view x) { compute_pair_norms<false>(out, x); }

} // namespace telka::gprcv
