#include "glm/algorithm/sample_space_hessian.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/panic.hpp"
#include "glm/algorithm/sample_space_shifted_hessian.hpp"
#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/backend_kernels.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::glma {

namespace {

// A_i[r, c] from the packed column of observation i.
double block_entry(n_array<double, 2> const& a, long d, long i, long r, long c) {
  return a(lint::pair_index(d, std::min(r, c), std::max(r, c)), i);
}

// sums[k] = the plain sum of the first count entries of column k of t, for
// the lanes (at most four) columns: the four sums run side by side rather
// than each after the last addition of another.
void sum_columns(n_array_view<double const, 2> t, long count, long lanes, double* sums) {
  if (lanes < 4) {
    for (long k = 0; k < lanes; ++k) {
      double sum = 0.0;
      for (long f = 0; f < count; ++f) sum += t(f, k);
      sums[k] = sum;
    }
    return;
  }
  double const *t0 = &t(0, 0), *t1 = &t(0, 1), *t2 = &t(0, 2), *t3 = &t(0, 3);
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (long f = 0; f < count; ++f) {
    s0 += t0[f];
    s1 += t1[f];
    s2 += t2[f];
    s3 += t3[f];
  }
  sums[0] = s0, sums[1] = s1, sums[2] = s2, sums[3] = s3;
}

// out[f] += x[f] x[f] a, out[f] += x[f] a and out[f] += abs(x[f]) a for
// f < count: one observation's share of a sum over the observations (a
// column of the features against a run of weights, no overlap).
void add_weighted_squares(double const* __restrict x, double a, long count, double* __restrict out) {
  for (long f = 0; f < count; ++f) out[f] += x[f] * x[f] * a;
}

void add_scaled(double const* __restrict x, double a, long count, double* __restrict out) {
  for (long f = 0; f < count; ++f) out[f] += x[f] * a;
}

void add_scaled_magnitudes(double const* __restrict x, double a, long count, double* __restrict out) {
  for (long f = 0; f < count; ++f) out[f] += std::fabs(x[f]) * a;
}

} // namespace

sample_space_hessian::sample_space_hessian(n_array_view<double const, 2> feature_matrix,
                                           n_array_view<double const, 2> link_hessian_matrix,
                                           n_array<double, 1> regularizer_diagonal, sample_gram_cache* gram_cache,
                                           bool shift_invariant)
    : x_(feature_matrix), a_(link_hessian_matrix), r_(std::move(regularizer_diagonal)), gram_cache_(gram_cache),
      shift_invariant_(shift_invariant), n_(feature_matrix.columns()), m_(r_.extent(0)) {
  long p = x_.rows();
  d_ = p > 0 ? (m_ + p - 1) / p : 0;
  if (a_.rows() != lint::packed_size(d_) || a_.columns() != n_) TELKA_PANIC("curvature blocks do not fit the weights");
  // H_jj = R_j + sum_i x_i[f_j]^2 A_i[c_j, c_j], the observations in order
  // (the features of one observation read contiguously).
  diagonal_.resize(m_);
  diagonal_ = 0.0;
  for (long i = 0; i < n_; ++i)
    for (long c = 0; c < d_; ++c) {
      long count = std::min(p, m_ - c * p);
      double acc = a_(lint::pair_index(d_, c, c), i);
      add_weighted_squares(&x_(0, i), acc, count, diagonal_.data() + c * p);
    }
  for (long j = 0; j < m_; ++j) diagonal_(j) = r_(j) + diagonal_(j);
}

void sample_space_hessian::compute_diagonal(n_array_view<double, 1> diagonal) const { diagonal.assign(diagonal_); }

void sample_space_hessian::multiply_scaled(n_array_view<double const, 1> scale, n_array_view<double const, 1> v,
                                           n_array_view<double, 1> out) const {
  long p = x_.rows();
  auto scope = make_scoped_allocator();
  n_array<double, 1> u(m_, &scope);
  for (long j = 0; j < m_; ++j) u(j) = v(j) / scale(j);
  // t[c, i] = X_i^T u_c, then r[c, i] = (A_i t_i)[c] and its share of
  // out: four observations at a time, their features read from memory once
  // for both, the shares added in the order of the observations.
  n_array<double, 2> t({d_, n_}, &scope);
  for (long j = 0; j < m_; ++j) out(j) = r_(j) * u(j);
  for (long i = 0; i < n_; i += 4) {
    long lanes = std::min(4L, n_ - i);
    for (long c = 0; c < d_; ++c)
      linp::compute_strided_dots(&x_(0, i), p, u.data() + c * p, 0, std::min(p, m_ - c * p), lanes, &t(c, i), d_);
    for (long k = i; k < i + lanes; ++k)
      for (long c = 0; c < d_; ++c) {
        double sum = 0.0;
        for (long e = 0; e < d_; ++e) sum += block_entry(a_, d_, k, c, e) * t(e, k);
        add_scaled(&x_(0, k), sum, std::min(p, m_ - c * p), &out(c * p));
      }
  }
  for (long j = 0; j < m_; ++j) out(j) /= scale(j);
}

double sample_space_hessian::bound_scaled_norm1(n_array_view<double const, 1> scale) const {
  long p = x_.rows();
  auto scope = make_scoped_allocator();
  n_array<double, 2> a({d_, n_}, &scope);
  n_array<double, 2> quotients({p, 4}, &scope);
  n_array<double, 2> b({d_, n_}, &scope);
  n_array<double, 1> sums({m_}, 0.0, &scope);
  // Four observations at a time, their features read from memory once for
  // every class and both sums: a[c, i], b[c, i] = sum_e abs(A_i[c, e])
  // a[e, i], then their shares of the column sums, the observations in
  // order and each one's features read contiguously.
  for (long i = 0; i < n_; i += 4) {
    long lanes = std::min(4L, n_ - i);
    for (long c = 0; c < d_; ++c) {
      long count = std::min(p, m_ - c * p);
      for (long k = 0; k < lanes; ++k) linp::divide_magnitudes(&x_(0, i + k), &scale(c * p), count, &quotients(0, k));
      double column_sums[4];
      sum_columns(quotients.cview(), count, lanes, column_sums);
      for (long k = 0; k < lanes; ++k) a(c, i + k) = column_sums[k];
    }
    for (long k = i; k < i + lanes; ++k)
      for (long c = 0; c < d_; ++c) {
        double sum = 0.0;
        for (long e = 0; e < d_; ++e) sum += std::fabs(block_entry(a_, d_, k, c, e)) * a(e, k);
        b(c, k) = sum;
      }
    for (long k = i; k < i + lanes; ++k)
      for (long c = 0; c < d_; ++c)
        add_scaled_magnitudes(&x_(0, k), b(c, k), std::min(p, m_ - c * p), sums.data() + c * p);
  }
  double bound = 0.0;
  for (long j = 0; j < m_; ++j) {
    double column = std::fabs(r_(j)) / (scale(j) * scale(j)) + sums(j) / scale(j);
    // A NaN column makes the bound NaN.
    if (column > bound || std::isnan(column)) bound = column;
  }
  return bound;
}

std::unique_ptr<optb::shifted_hessian_system>
sample_space_hessian::make_scaled_shifted_system(n_array_view<double const, 1> scale) const {
  return std::make_unique<sample_space_shifted_hessian>(x_, a_.cview(), n_array<double, 1>(r_),
                                                        n_array<double, 1>(scale), gram_cache_, shift_invariant_);
}

bool sample_space_hessian::is_positive_semidefinite(double threshold) const {
  auto scope = make_scoped_allocator();
  for (long j = 0; j < m_; ++j)
    if (std::fabs(diagonal_(j)) >= threshold && !(r_(j) >= 0.0)) return false;
  n_array<double, 2, linb::symmetric_structure> block({d_, d_}, &scope);
  n_array<double, 1> eigenvalues(d_, &scope);
  n_array<double, 2> vectors({d_, d_}, &scope);
  for (long i = 0; i < n_; ++i) {
    double largest = 1.0;
    for (long c = 0; c < d_; ++c) {
      for (long e = c; e < d_; ++e) block(e, c) = block_entry(a_, d_, i, e, c);
      largest = std::max(largest, std::fabs(block(c, c)));
    }
    if (!lind::compute_inplace_eigen_decomposition(lind::symmetric_subview<double const>(block.cview()),
                                                   eigenvalues.view(), vectors.view()))
      return false;
    // The entries of a block are differences of terms of order one (the
    // class probabilities of the multinomial link), so their rounding is
    // 2^-52 absolute however small the difference; a larger block rounds
    // relative to its diagonal.
    double rounding = static_cast<double>(d_) * DBL_EPSILON * largest;
    for (long k = 0; k < d_; ++k)
      if (!(eigenvalues(k) >= -rounding)) return false;
  }
  return true;
}

} // namespace telka::glma
