#include "glm/algorithm/sample_space_shifted_hessian.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/memory/scoped_allocator.hpp"
#include "glm/algorithm/class_embedding_product.hpp"
#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/backend_kernels.hpp"
#include "linear_algebra/product/full_symmetric.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/solve.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::glma {

namespace {

// b = (L L^T)^-1 b for the lower factor L kept in full storage, one vector
// by the plain loops (solve_columns takes the library's solves for many).
void solve_cholesky(n_array<double, 2> const& l, n_array_view<double, 1> b) {
  lins::inplace_plain_cholesky_solve(l.cview().as<linb::lower_triangular_structure>(), b);
}

// The strength r_j shared by every penalized weight (d_j > 0) of the class
// whose weights start at first (count of them), with those weights' feature
// rows marked in rows; 0 when the class has none or they differ.
double shared_class_penalty(n_array<double, 1> const& r, n_array<double, 1> const& d, long first, long count,
                            std::vector<unsigned char>& rows) {
  double penalty = 0.0;
  for (long f = 0; f < count; ++f) {
    bool penalized = d(first + f) > 0.0;
    rows[static_cast<std::size_t>(f)] = penalized ? 1 : 0;
    if (!penalized) continue;
    double v = r(first + f);
    if (penalty == 0.0) penalty = v;
    else if (v != penalty) return 0.0;
  }
  return penalty;
}

bool factor_in_place(n_array<double, 2>& a) {
  return lind::compute_inplace_cholesky_decomposition(lind::symmetric_subview<double>(a.view().as<linb::symmetric_structure>()))
      .has_value();
}

} // namespace

n_array<double, 2> make_contrast_basis(long d) {
  n_array<double, 2> basis(d, std::max(0L, d - 1));
  basis = 0.0;
  for (long l = 0; l + 1 < d; ++l) {
    double norm = std::sqrt(static_cast<double>((l + 1) * (l + 2)));
    for (long c = 0; c <= l; ++c) basis(c, l) = 1.0 / norm;
    basis(l + 1, l) = -static_cast<double>(l + 1) / norm;
  }
  return basis;
}

void reduce_to_contrasts(n_array_view<double const, 2> a, n_array_view<double const, 2> basis,
                         n_array_view<double, 2> out) {
  long d = a.rows(), rank = basis.columns();
  for (long l = 0; l < rank; ++l)
    for (long k = 0; k < rank; ++k) {
      double sum = 0.0;
      for (long e = 0; e < d; ++e) {
        double inner = 0.0;
        for (long c = 0; c < d; ++c) inner += a(e, c) * basis(c, l);
        sum += basis(e, k) * inner;
      }
      out(k, l) = sum;
    }
}

sample_space_shifted_hessian::sample_space_shifted_hessian(n_array_view<double const, 2> feature_matrix,
                                                           n_array_view<double const, 2> link_hessian_matrix,
                                                           n_array<double, 1> regularizer_diagonal,
                                                           n_array<double, 1> scale, sample_gram_cache* gram_cache,
                                                           bool shift_invariant)
    : x_(feature_matrix), r_(std::move(regularizer_diagonal)), s_(std::move(scale)), gram_cache_(gram_cache),
      n_(feature_matrix.columns()),
      m_(r_.extent(0)) {
  long p = x_.rows();
  d_ = p > 0 ? (m_ + p - 1) / p : 0;
  rank_ = shift_invariant && d_ >= 2 ? d_ - 1 : d_;
  // The blocks are split in the basis Q of the rows (the identity, or for
  // a shift-invariant link an orthonormal basis of the contrasts, the
  // complement of the all-ones vector that every A_i annihilates):
  // Q^T A_i Q = V diag(l) V^T gives B_i = diag(sqrt(l)) V^T Q^T.
  n_array<double, 2> basis(d_, rank_);
  if (rank_ == d_) {
    basis = 0.0;
    for (long c = 0; c < d_; ++c) basis(c, c) = 1.0;
  } else {
    basis = make_contrast_basis(d_);
  }
  b_.resize(shape<3>{rank_, d_, n_});
  n_array<double, 2> full(d_, d_);
  n_array<double, 2> reduced(rank_, rank_);
  n_array<double, 2, linb::symmetric_structure> block(rank_, rank_);
  n_array<double, 1> eigenvalues(rank_);
  n_array<double, 2> vectors(rank_, rank_);
  for (long i = 0; i < n_; ++i) {
    for (long a = 0; a < d_; ++a)
      for (long c = a; c < d_; ++c) full(c, a) = full(a, c) = link_hessian_matrix(lint::pair_index(d_, a, c), i);
    if (rank_ == d_) {
      for (long a = 0; a < d_; ++a)
        for (long c = a; c < d_; ++c) block(c, a) = full(c, a);
    } else {
      reduce_to_contrasts(full.cview(), basis.cview(), reduced.view());
      for (long l = 0; l < rank_; ++l)
        for (long k = l; k < rank_; ++k) block(k, l) = reduced(k, l);
    }
    bool split = lind::compute_inplace_eigen_decomposition(
        lind::symmetric_subview<double const>(block.cview()), eigenvalues.view(), vectors.view());
    for (long k = 0; k < rank_; ++k) {
      // A failed decomposition (a non-finite block) leaves B_i NaN, and the
      // factorization then reports failure.
      double root = split ? std::sqrt(std::max(eigenvalues(k), 0.0)) : std::numeric_limits<double>::quiet_NaN();
      for (long c = 0; c < d_; ++c) {
        if (rank_ == d_) {
          b_(k, c, i) = root * vectors(c, k);
          continue;
        }
        double sum = 0.0;
        for (long l = 0; l < rank_; ++l) sum += basis(c, l) * vectors(l, k);
        b_(k, c, i) = root * sum;
      }
    }
  }
}

void sample_space_shifted_hessian::apply_w(n_array_view<double const, 1> u, n_array_view<double, 1> t) const {
  auto scope = make_scoped_allocator();
  n_array<double, 2> v({d_, n_}, 0.0, &scope);
  compute_embedded_transpose_vector(x_, u, v.view());
  for (long i = 0; i < n_; ++i)
    for (long k = 0; k < rank_; ++k) {
      double sum = 0.0;
      for (long c = 0; c < d_; ++c) sum += b_(k, c, i) * v(c, i);
      t(i * rank_ + k) = sum;
    }
}

void sample_space_shifted_hessian::apply_w_transpose(n_array_view<double const, 1> h,
                                                     n_array_view<double, 1> out) const {
  long p = x_.rows();
  auto scope = make_scoped_allocator();
  n_array<double, 2> q({d_, n_}, &scope);
  for (long i = 0; i < n_; ++i)
    for (long c = 0; c < d_; ++c) {
      double sum = 0.0;
      for (long k = 0; k < rank_; ++k) sum += b_(k, c, i) * h(i * rank_ + k);
      q(c, i) = sum;
    }
  // Sums over the observations in order, the features' columns read
  // contiguously and once for every class on the rows all classes have.
  long common = std::min(p, m_ - (d_ - 1) * p);
  linp::compute_plain_matrix_multivector_product(x_.data(), x_.stride(1), q.data(), d_, 1, d_, common, n_, out.data(),
                                                 p);
  for (long c = 0; c < d_; ++c)
    linp::compute_plain_matrix_vector_product(x_.data() + common, x_.stride(1), q.data() + c, d_,
                                              std::min(p, m_ - c * p) - common, n_, out.data() + c * p + common);
}

bool sample_space_shifted_hessian::factor(double shift) {
  long p = x_.rows(), rows = rank_ * n_;
  diag_.resize(m_);
  long zero_count = 0;
  for (long j = 0; j < m_; ++j) {
    diag_(j) = r_(j) / (s_(j) * s_(j)) + shift;
    if (!(diag_(j) >= 0.0 && diag_(j) <= DBL_MAX)) return false;
    if (diag_(j) == 0.0) ++zero_count;
  }
  zero_.resize(zero_count);
  for (long j = 0, z = 0; j < m_; ++j)
    if (diag_(j) == 0.0) zero_(z++) = j;
  refine_ = false;

  // Gamma_c = Y_c^T Y_c with row f of Y_c = x_f / (s_j sqrt(d_j)) for the
  // weights j of class c in P (0 for those in Z).
  auto scope = make_scoped_allocator();
  gamma_.resize(shape<3>{n_, n_, d_});
  n_array<double, 2> y({p, n_}, &scope);
  n_array<double, 1> denominator(p, &scope);
  std::vector<long> zero_rows;
  std::vector<unsigned char> penalized_rows(static_cast<std::size_t>(p), 0);
  for (long c = 0; c < d_; ++c) {
    long count = std::min(p, m_ - c * p);
    n_array_view<double, 2> g(gamma_.data() + c * n_ * n_, n_, n_);
    if (gram_cache_ != nullptr && shift == 0.0) {
      // d_j = r_j / s_j^2: the scale cancels from x_f / (s_j sqrt(d_j)).
      std::fill(penalized_rows.begin(), penalized_rows.end(), 0);
      if (double penalty = shared_class_penalty(r_, diag_, c * p, count, penalized_rows); penalty > 0.0) {
        auto gram = compute_sample_gram(x_, penalized_rows, *gram_cache_);
        for (long k = 0; k < n_; ++k)
          for (long i = 0; i < n_; ++i) g(i, k) = gram(i, k) / penalty;
        refine_ = true;
        continue;
      }
    }
    // The rows outside P (or beyond a short class) are 0; they divide by 1
    // first.
    zero_rows.clear();
    for (long f = 0; f < p; ++f) {
      long j = c * p + f;
      bool kept = f < count && diag_(j) > 0.0;
      if (!kept) zero_rows.push_back(f);
      denominator(f) = kept ? s_(j) * std::sqrt(diag_(j)) : 1.0;
    }
    for (long i = 0; i < n_; ++i) {
      linp::divide_elements(&x_(0, i), denominator.data(), p, &y(0, i));
      for (long f : zero_rows) y(f, i) = 0.0;
    }
    // Gamma_c by its lower triangle, then mirrored: the ALO terms read whole
    // class blocks.
    linp::inplace_symmetric_rank_update(lind::symmetric_subview<double>(g.as<linb::symmetric_structure>()), 1.0,
                                        linb::transpose(y.cview()), 0.0);
    linp::mirror_lower_triangle(g);
  }
  // M = I + sum_c B[:, c] Gamma_c B[:, c]^T over observation blocks.
  m_factor_.resize(rows, rows);
  for (long i2 = 0; i2 < n_; ++i2)
    for (long k2 = 0; k2 < rank_; ++k2)
      for (long i = i2; i < n_; ++i)
        for (long k = i == i2 ? k2 : 0; k < rank_; ++k) {
          double sum = 0.0;
          for (long c = 0; c < d_; ++c) sum += b_(k, c, i) * gamma_(i, i2, c) * b_(k2, c, i2);
          m_factor_(i * rank_ + k, i2 * rank_ + k2) = sum + (i == i2 && k == k2 ? 1.0 : 0.0);
        }
  if (!factor_in_place(m_factor_)) return false;

  // W_Z, M^-1 W_Z and the Schur complement diag(d_Z) + W_Z^T M^-1 W_Z.
  wz_.resize(rows, zero_count);
  mwz_.resize(rows, zero_count);
  for (long z = 0; z < zero_count; ++z) {
    // Column j of W: W e_j = (B_i[:, c_j] x_i[f_j] / s_j) over the
    // observations i, what apply_w gives for the unit vector e_j / s_j.
    long j = zero_(z), c = j / p, f = j % p;
    double u = 1.0 / s_(j);
    for (long i = 0; i < n_; ++i) {
      double v = x_(f, i) * u;
      for (long k = 0; k < rank_; ++k) wz_(i * rank_ + k, z) = b_(k, c, i) * v;
    }
    for (long r = 0; r < rows; ++r) mwz_(r, z) = wz_(r, z);
    solve_cholesky(m_factor_, n_array_view<double, 1>(mwz_.data() + z * rows, rows));
  }
  z_factor_.resize(zero_count, zero_count);
  for (long b = 0; b < zero_count; ++b)
    for (long a = b; a < zero_count; ++a) {
      double sum = a == b ? diag_(zero_(a)) : 0.0;
      for (long r = 0; r < rows; ++r) sum += wz_(r, a) * mwz_(r, b);
      z_factor_(a, b) = sum;
    }
  return zero_count == 0 || factor_in_place(z_factor_);
}

void sample_space_shifted_hessian::solve(n_array_view<double, 1> b) const {
  if (!refine_) {
    solve_once(b);
    return;
  }
  // One step of refinement: x += (H' + shift I)^-1 (b - (H' + shift I) x),
  // the residual through the structure, (H' + shift I) x = diag(d) x +
  // W^T W x.
  auto scope = make_scoped_allocator();
  n_array<double, 1> residual(b, &scope);
  solve_once(b);
  n_array<double, 1> u({m_}, &scope);
  for (long j = 0; j < m_; ++j) u(j) = b(j) / s_(j);
  n_array<double, 1> t({rank_ * n_}, &scope);
  apply_w(u.cview(), t.view());
  n_array<double, 1> q({m_}, &scope);
  apply_w_transpose(t.cview(), q.view());
  for (long j = 0; j < m_; ++j) residual(j) -= diag_(j) * b(j) + q(j) / s_(j);
  solve_once(residual.view());
  for (long j = 0; j < m_; ++j) b(j) += residual(j);
}

void sample_space_shifted_hessian::solve_once(n_array_view<double, 1> b) const {
  long rows = rank_ * n_, zero_count = zero_.extent(0);
  auto scope = make_scoped_allocator();
  // u = b_P / d_P scaled by S^-1 inside W: t = W_P diag(d_P)^-1 b_P.
  n_array<double, 1> u({m_}, &scope);
  for (long j = 0; j < m_; ++j) u(j) = diag_(j) > 0.0 ? b(j) / (diag_(j) * s_(j)) : 0.0;
  n_array<double, 1> t({rows}, &scope);
  apply_w(u.cview(), t.view());
  // x_Z = (Schur)^-1 (b_Z - W_Z^T M^-1 t).
  n_array<double, 1> xz({zero_count}, &scope);
  for (long z = 0; z < zero_count; ++z) {
    double sum = 0.0;
    for (long r = 0; r < rows; ++r) sum += mwz_(r, z) * t(r);
    xz(z) = b(zero_(z)) - sum;
  }
  if (zero_count > 0) solve_cholesky(z_factor_, xz.view());
  // x_P = (b_P - W_P^T M^-1 (t + W_Z x_Z)) / d_P.
  for (long z = 0; z < zero_count; ++z)
    for (long r = 0; r < rows; ++r) t(r) += wz_(r, z) * xz(z);
  solve_cholesky(m_factor_, t.view());
  n_array<double, 1> q({m_}, &scope);
  apply_w_transpose(t.cview(), q.view());
  for (long j = 0; j < m_; ++j)
    if (diag_(j) > 0.0) b(j) = (b(j) - q(j) / s_(j)) / diag_(j);
  for (long z = 0; z < zero_count; ++z) b(zero_(z)) = xz(z);
}

} // namespace telka::glma
