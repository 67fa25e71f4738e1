/*
 * Evaluates an elastic-net penalty over the active weights, with their signs held fixed so that
 * the absolute value becomes a linear term. Theta stores the alphas first and the betas second,
 * while the mapper knows just one group index per weight; hyperparameters_of() bridges the two.
 * The value and weight derivatives loop over active positions with it, and the hyperparameter
 * derivative matrices hand per-strength terms to the shared matrix functions. Serialization goes
 * through the mapper, from which the other fields are derived.
 */
#include "model/sparse_regularizer/pseudo_elastic_net_regularizer.hpp"

#include <cmath>
#include <variant>

#include "base/assert/assert.hpp"
#include "base/math/floating_point.hpp"
#include "model/sparse_regularizer/derivative_matrix.hpp"
#include "serialization/binary/vclass_archiver_registry.hpp"

namespace telka::mdlsr {

namespace {

// Exists for its side effect: initializing it registers the class under its archive id.
bool const registered = srzb::register_vclass_archiver<pseudo_regularizer, pseudo_elastic_net_regularizer>(
    pseudo_elastic_net_regularizer_class_id);

using mdlr::regularizer_status::computed;

} // namespace

// Each mapper group needs an alpha and a beta, hence the factor 2. Both counts are declared before
// mapper_ and therefore read before the move empties the argument.
pseudo_elastic_net_regularizer::pseudo_elastic_net_regularizer(mdlspc::variable_mapper&& mapper)
    : m_(mapper.num_weights()), num_hyperparameters_(2 * mapper.num_hyperparameters()), mapper_(std::move(mapper)) {}

// The alphas occupy the front of theta, so the mapper's group index is also the index of the alpha
// in theta. A fixed weight gives -1.
long pseudo_elastic_net_regularizer::get_activity_hyperparameter_index_of(long i) const {
  return mdlspc::get_domain_index_of(mapper_, i);
}

// Inverts h * h for h >= 0, so 9 gives 3; a negative v gives NaN.
double pseudo_elastic_net_regularizer::compute_annihilating_inverse_value(double v) const { return std::sqrt(v); }

// With 2 mapper groups theta has 4 entries, and a weight of group 1 reads theta(1) and theta(3). A
// fixed weight does not touch theta.
pseudo_elastic_net_regularizer::strengths pseudo_elastic_net_regularizer::hyperparameters_of(vector_type theta,
                                                                                            long i) const {
  long r = mdlspc::get_domain_index_of(mapper_, i);
  if (r >= 0) return {theta(r), theta(r + num_hyperparameters_ / 2)};
  auto const& p = mapper_.projections()[static_cast<std::size_t>(i)];
  double v = std::get<mdlspc::variable_mapper::fixed_projection>(p).value;
  return {v, v};
}

// w and signs are indexed by active position, not by weight index; only active(i) yields the index
// the mapper understands.
void pseudo_elastic_net_regularizer::check_arguments(vector_type theta, vector_type w, index_vector_type active,
                                                     sign_vector_type signs) const {
  TELKA_ASSERT(theta.extent() == num_hyperparameters_);
  TELKA_ASSERT(w.extent() == active.extent());
  TELKA_ASSERT(signs.extent() == active.extent());
}

bool pseudo_elastic_net_regularizer::compute_value(double& value, vector_type theta, vector_type w,
                                                   index_vector_type active, sign_vector_type signs) const {
  check_arguments(theta, w, active, signs);
  value = 0.0;
  for (long i = 0; i < active.extent(); ++i) {
    auto [alpha, beta] = hyperparameters_of(theta, active(i));
    double s = signs(i), x = w(i);
    // For alpha = 2, beta = 3, s = -1 and w = -0.5 this adds 2 + 2.25 = 4.25. The linear part
    // equals alpha^2 |w| as long as the sign of w agrees with s.
    value += s * (alpha * alpha) * x + (beta * beta) * (x * x);
  }
  return basmt::is_finite(value);
}

mdlr::regularizer_status pseudo_elastic_net_regularizer::compute_grad1_weight_vector(vector_output out,
                                                                                     vector_type theta, vector_type w,
                                                                                     index_vector_type active,
                                                                                     sign_vector_type signs) const {
  check_arguments(theta, w, active, signs);
  for (long i = 0; i < active.extent(); ++i) {
    auto [alpha, beta] = hyperparameters_of(theta, active(i));
    double s = signs(i);
    // The sign takes the place of the derivative of |w|, so the term stays defined at w = 0. The
    // numbers above give -4 - 9 = -13.
    out(i) = s * (alpha * alpha) + 2.0 * (beta * beta) * w(i);
  }
  return computed;
}

mdlr::regularizer_status pseudo_elastic_net_regularizer::compute_grad2_weight_vector(vector_output out,
                                                                                     vector_type theta, vector_type w,
                                                                                     index_vector_type active,
                                                                                     sign_vector_type signs) const {
  check_arguments(theta, w, active, signs);
  for (long i = 0; i < active.extent(); ++i) {
    // The alpha part is linear in w and drops out, leaving 18 for beta = 3.
    double beta = hyperparameters_of(theta, active(i)).beta;
    out(i) = 2.0 * (beta * beta);
  }
  return computed;
}

namespace {

// With strengths a = alpha^2 and b = beta^2 the weight gradient term is
// s a + 2 b w and its second weight derivative 2 b: d/da (hyperparameters
// h < k) and d/db of them at active position l, for the derivative matrices.
auto grad1_strength_derivative(long k, n_array_view<signed char const, 1> signs, n_array_view<double const, 1> w) {
  // Captures by value, so the closure outlives this function's parameters, but the views still
  // refer to the caller's arrays. Both must be indexed by active position l.
  return [=](long h, long l) { return h < k ? static_cast<double>(signs(l)) : 2.0 * w(l); };
}

// The alpha rows get exact zeros, which the matrix builder drops, so they end up empty.
auto grad2_strength_derivative(long k) {
  return [k](long h, long) { return h < k ? 0.0 : 2.0; };
}

} // namespace

// The matrix has 2k rows, and the helper's h mod k puts a weight of group r in rows r and r + k.
// With alpha = 2, beta = 3, s = -1 and w = -0.5 these entries are 2 * 2 * -1 = -4 and 2 * 3 * -1 =
// -6. Fixed weights keep their column but have no entries.
mdlr::regularizer_status
pseudo_elastic_net_regularizer::compute_grad1_weight_derivative1_matrix(sparse_matrix_type& out, vector_type theta,
                                                                        vector_type w, index_vector_type active,
                                                                        sign_vector_type signs) const {
  check_arguments(theta, w, active, signs);
  return compute_derivative1_matrix(mapper_, active, grad1_strength_derivative(num_hyperparameters_ / 2, signs, w),
                                    theta, out);
}

// w and signs are checked for length only. Entries of the beta rows are 4 beta, for example 12 for
// beta = 3.
mdlr::regularizer_status
pseudo_elastic_net_regularizer::compute_grad2_weight_derivative1_matrix(sparse_matrix_type& out, vector_type theta,
                                                                        vector_type w, index_vector_type active,
                                                                        sign_vector_type signs) const {
  check_arguments(theta, w, active, signs);
  return compute_derivative1_matrix(mapper_, active, grad2_strength_derivative(num_hyperparameters_ / 2), theta, out);
}

// Alpha and beta never multiply each other, so just the rows of pairs (h, h) hold entries: 2 s for
// an alpha and 4 w for a beta. With k = 1 there are 3 packed rows, and the mixed one is empty.
mdlr::regularizer_status
pseudo_elastic_net_regularizer::compute_grad1_weight_derivative2_matrix(sparse_matrix_type& out, vector_type theta,
                                                                        vector_type w, index_vector_type active,
                                                                        sign_vector_type signs) const {
  check_arguments(theta, w, active, signs);
  return compute_derivative2_matrix(mapper_, active, grad1_strength_derivative(num_hyperparameters_ / 2, signs, w),
                                    num_hyperparameters_, out);
}

// Each kept entry is the constant 4, in the beta pairs. If no active weight belongs to a group,
// nothing is kept and out is left as it was.
mdlr::regularizer_status
pseudo_elastic_net_regularizer::compute_grad2_weight_derivative2_matrix(sparse_matrix_type& out, vector_type theta,
                                                                        vector_type w, index_vector_type active,
                                                                        sign_vector_type signs) const {
  check_arguments(theta, w, active, signs);
  return compute_derivative2_matrix(mapper_, active, grad2_strength_derivative(num_hyperparameters_ / 2),
                                    num_hyperparameters_, out);
}

srzb::writer& operator&(srzb::writer& sink, pseudo_elastic_net_regularizer const& regularizer) {
  return sink & regularizer.mapper_;
}

// Assigning a freshly constructed object keeps m_ and num_hyperparameters_ in step with the
// mapper; replacing mapper_ alone would leave them stale.
srzb::reader& operator&(srzb::reader& source, pseudo_elastic_net_regularizer& regularizer) {
  mdlspc::variable_mapper mapper;
  source & mapper;
  regularizer = pseudo_elastic_net_regularizer(std::move(mapper));
  return source;
}

} // namespace telka::mdlsr
