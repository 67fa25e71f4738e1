/*
 * Combines the data part of the loss with the regularizer's part at one weight vector, for the
 * value, the gradient and the Hessian. The gradient and the Hessian write the data part to out
 * first, then add the regularizer's vector from a scoped temporary, so out is already overwritten
 * when they return false. Weights lie class after class, p to a class, and the last class may be
 * cut short.
 */
#include "glm/algorithm/glm_loss.hpp"

#include "base/math/floating_point.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "glm/algorithm/symmetric_patchwork_matrix.hpp"
#include "linear_algebra/product/product.hpp"
#include "model/regularizer/regularizer.hpp"
#include "n_array/expression/reduction.hpp"

namespace telka::glma {

using linb::transpose;

bool compute_loss_value(mdlr::regularizer const& regularizer, n_array_view<double const, 1> theta,
                        n_array_view<double const, 1> w, n_array_view<double const, 1> losses, double& out) {
  out = naro::stable_sum_elements(losses);
  double r = 0.0;
  if (!regularizer.compute_value(theta, w, r)) return false;
  out += r;
  // One test after the addition covers both terms, since an infinity or NaN in either cannot sum
  // to a finite number.
  return basmt::is_finite(out);
}

void compute_unregularized_loss_gradient(n_array_view<double const, 2> x, n_array_view<double const, 2> derivative1,
                                         n_array_view<double, 1> out) {
  long p = x.rows(), n = x.columns(), m = out.size();
  if (m == 0) return;
  // Without observations the gradient is an empty sum, hence zero; the p test also keeps the
  // division below from dividing by zero.
  if (n == 0 || p == 0) {
    out = 0.0;
    return;
  }
  // With p = 3 and m = 8, full = 2 and rest = 2: out[0..5] holds two whole classes, out[6..7] the
  // first two variables of the third.
  long full = m / p, rest = m % p;
  // out[0..h p'-1] read as p' x h = X D1[0..h-1, :]^T.
  linp::inplace_product(n_array_view<double, 2>(out.data(), p, full), 1.0, x,
                        transpose(derivative1.block(0, 0, full, n)), 0.0);
  // The short last class: its first m mod p' variables.
  linp::inplace_product(out.segment(full * p, rest), 1.0, x.block(0, 0, rest, n), derivative1.row(full), 0.0);
}

bool compute_loss_gradient(mdlr::regularizer const& regularizer, n_array_view<double const, 2> x,
                           n_array_view<double const, 2> derivative1, n_array_view<double const, 1> theta,
                           n_array_view<double const, 1> w, n_array_view<double, 1> out) {
  compute_unregularized_loss_gradient(x, derivative1, out);
  auto scope = make_scoped_allocator();
  n_array<double, 1> t(out.size(), &scope);
  auto status = regularizer.compute_grad1_weight_vector(theta, w, t);
  if (status == mdlr::regularizer_status::failure) return false;
  // Under any other status t is not read, and out stays the data part alone.
  if (status == mdlr::regularizer_status::computed) out += t;
  return narpty::all_finite(out);
}

bool compute_loss_hessian(mdlr::regularizer const& regularizer, n_array_view<double const, 2> x,
                          n_array_view<double const, 2> derivative2, n_array_view<double const, 1> theta,
                          n_array_view<double const, 1> w, n_array_view<double, 2, linb::symmetric_structure> out,
                          symmetric_patchwork_cache* cache) {
  if (cache != nullptr) compute_symmetric_patchwork_matrix(x, derivative2, out, *cache);
  else compute_symmetric_patchwork_matrix(x, derivative2, out);
  long m = out.rows();
  auto scope = make_scoped_allocator();
  n_array<double, 1> t(m, &scope);
  auto status = regularizer.compute_grad2_weight_vector(theta, w, t);
  if (status == mdlr::regularizer_status::failure) return false;
  if (status == mdlr::regularizer_status::computed) {
    for (long k = 0; k < m; ++k) out(k, k) += t[k];
  }
  return narpty::all_finite(out);
}

} // namespace telka::glma
