/*
 * Undoes the feature and target normalization of a flat weight vector, stored class after class,
 * so that the resulting model takes raw features.
 */
#include "glm/model/glm_model.hpp"

namespace telka::glmm {

void set_glm_model(glm_model& model, std::shared_ptr<mdll::multilinear_loss_link const> const& link,
                   mdlpre::model_normalizer const& normalizer, n_array_view<double const, 1> w) {
  long variables = normalizer.num_features();
  long bias = normalizer.with_bias() ? 1 : 0;
  long features = variables - bias;
  long d = link->domain_extent();
  long m = w.size();
  auto mean = normalizer.feature_mean_vector();
  auto scale = normalizer.feature_rescale_vector();
  double c = normalizer.target_rescale();
  double t = normalizer.target_mean();

  model.bias_vector.resize(d);
  model.bias_vector = t;
  model.weight_matrix.resize(d, features);
  // The normalized model is y~ = sum_j w_kj (x_j - mu_j) / s_j (the bias
  // variable being 1 / s_j) and y = t + c y~.
  for (long k = 0; k < d; ++k) {
    for (long j = 0; j < variables; ++j) {
      long index = k * variables + j;
      // With d = 3, variables = 4 and m = 11, the last class lacks index 11, which is its bias if
      // there is one.
      double v = index < m ? w[index] : 0.0;
      v = c * v;
      if (j < features) {
        model.weight_matrix(k, j) = v / scale[j];
        // Centring moves into the bias: v = 4, mean 3 and scale 2 give weight 2 and change the
        // bias by -6.
        model.bias_vector[k] -= v * mean[j] / scale[j];
      } else {
        model.bias_vector[k] += v / scale[j];
      }
    }
  }
  model.loss_link = link;
}

} // namespace telka::glmm
