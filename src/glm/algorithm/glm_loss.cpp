#include "glm/algorithm/glm_loss.hpp"

#include <cfloat>
#include <cmath>

#include "base/memory/scoped_allocator.hpp"
#include "glm/algorithm/symmetric_patchwork_matrix.hpp"
#include "math_backend/blas/blas.hpp"
#include "model/regularizer/regularizer.hpp"
#include "n_array/expression/reduction.hpp"

namespace telka::glma {

using bast::matrix_operation_t;

bool compute_loss_value(mdlr::regularizer const& regularizer, n_array_view<double const, 1> theta,
                        n_array_view<double const, 1> w, n_array_view<double const, 1> losses, double& out) {
  out = naro::stable_sum_elements(losses);
  double r = 0.0;
  if (!regularizer.compute_value(theta, w, r)) return false;
  out += r;
  return std::fabs(out) <= DBL_MAX;
}

void compute_unregularized_loss_gradient(n_array_view<double const, 2> x, n_array_view<double const, 2> derivative1,
                                         n_array_view<double, 1> out) {
  long p = x.rows(), n = x.columns(), m = out.size();
  if (m == 0) return;
  if (n == 0 || p == 0) {
    out = 0.0;
    return;
  }
  long full = m / p, rest = m % p;
  long ldd = derivative1.leading_dimension();
  // out[0..h p'-1] read as p' x h = X D1[0..h-1, :]^T.
  if (full > 0) {
    mbkbls::gemm(matrix_operation_t::none, matrix_operation_t::transpose, p, full, n, 1.0, x.data(),
                 x.leading_dimension(), derivative1.data(), ldd, 0.0, out.data(), p);
  }
  // The short last class: its first m mod p' variables.
  if (rest > 0) {
    mbkbls::gemv(matrix_operation_t::none, rest, n, 1.0, x.data(), x.leading_dimension(), derivative1.data() + full,
                 ldd, 0.0, out.data() + full * p, 1);
  }
}

bool compute_loss_gradient(mdlr::regularizer const& regularizer, n_array_view<double const, 2> x,
                           n_array_view<double const, 2> derivative1, n_array_view<double const, 1> theta,
                           n_array_view<double const, 1> w, n_array_view<double, 1> out) {
  compute_unregularized_loss_gradient(x, derivative1, out);
  auto scope = make_scoped_allocator();
  n_array<double, 1> t(out.size(), &scope);
  auto status = regularizer.compute_grad1_weight_vector(theta, w, t);
  if (status == mdlr::regularizer_status::failure) return false;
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
