/*
 * Runs the region walk and turns its result into a model on the raw scale. fit hands the walk the
 * raw matrix with its means and scales, and the walk writes its optimum into locals, from which
 * the wanted outputs are copied. set_model then splits the on weights into sparse rows and bias
 * entries. The bias vector must already have one entry per predictor row.
 */
#include "glm/sparse_model/fitter.hpp"

#include <algorithm>

#include "base/memory/recycling_mapped_resource.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "glm/sparse_objective/aloocv_objective.hpp"
#include "glm/sparse_objective/feature_moments.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::glmsm {

void fitter::fit(fit_result& result, fit_problem_descriptor const& problem) const {
  long k = problem.regularizer.num_hyperparameters();
  auto scope = make_scoped_allocator();
  // The normalized features are read from the request's matrix: each
  // region copies the rows its on weights read, and no other copy is made.
  glmc::normalized_features features{.raw = problem.feature_matrix,
                                     .means = problem.normalizer.feature_mean_vector(),
                                     .scales = problem.normalizer.feature_rescale_vector()};
  auto targets = problem.normalizer.transform_target_vector(scope, problem.target_vector);
  // A squared-error fit takes its regions' Gram matrices and its off
  // weights' loss gradients from the moments of all features, formed once.
  glmc::feature_moments moments;
  if (problem.loss_link.is_squared_error() && glmc::forms_feature_moments(features.rows(), features.columns())) {
    glmc::form_feature_moments(moments, features, targets);
    features.moments = &moments;
  }

  // The regions' feature-sized arrays reuse one another's pages.
  recycling_mapped_resource region_memory;
  long widest_copy = 0;
  glmso::objective_descriptor descriptor{features, targets, &problem.loss_link, &problem.regularizer,
                                         &region_memory, &widest_copy};
  // Declared after region_memory, so it is destroyed first and can still give back whatever it
  // drew from there.
  std::unique_ptr<optj::evaluation_state> state;
  n_array<long, 1> on_weights;
  glmso::optimizer_result walk;
  walk.hyperparameter_vector = allocate_scoped_array<double, 1>(scope, {k});
  walk.evaluation_state = &state;
  walk.on_weights = &on_weights;
  walk.gradient = allocate_scoped_array<double, 1>(scope, {k});
  walk.hessian = allocate_scoped_array<double, 2>(scope, {k, k}).as<linb::symmetric_structure>();
  glmso::optimizer(options_->optimizer).minimize(walk, descriptor);

  auto const& best = static_cast<glmsj::aloocv_evaluation_state const&>(*state);
  set_model(result.model, problem.normalizer, best.x.cview(), on_weights.cview());
  if (result.hyperparameter_vector != nullptr) {
    result.hyperparameter_vector->resize(k);
    std::copy(walk.hyperparameter_vector.begin(), walk.hyperparameter_vector.end(),
              result.hyperparameter_vector->begin());
  }
  if (result.loss_vector.data() != nullptr) {
    std::copy(best.loo_loss_vector.begin(), best.loo_loss_vector.end(), result.loss_vector.begin());
  }
  // The walk's value is a sum over the samples: a total of 30 over 10 samples is reported as 3.
  result.value = walk.value / static_cast<double>(problem.target_vector.extent());
}

void set_model(model& m, mdlpre::model_normalizer const& normalizer, n_array_view<double const, 1> w,
               n_array_view<long const, 1> numbers) {
  long variables = normalizer.num_features();
  long p = normalizer.with_bias() ? variables - 1 : variables;
  auto mean = normalizer.feature_mean_vector();
  auto rescale = normalizer.feature_rescale_vector();
  double target_rescale = normalizer.target_rescale();
  auto& bias = *m.bias_vector;
  long rows = bias.extent();
  // Every row starts at the target mean; the loop adds the shifts from centring and the bias
  // weight.
  bias.view() = normalizer.target_mean();

  std::pmr::memory_resource* resource = m.weight_matrix->values().resource();
  n_array<double, 1> values(numbers.extent(), resource);
  n_array<long, 1> columns(numbers.extent(), resource);
  n_array<long, 1> offsets(shape<1>{rows + 1}, 0L, resource);
  long count = 0;
  for (long i = 0; i < numbers.extent(); ++i) {
    long j = numbers(i);
    // A weight number is c * variables + f: with 4 variables, number 6 is variable 2 of row 1.
    long c = j / variables;
    long f = j % variables;
    double v = w(i) * target_rescale;
    if (f < p) {
      // v * (x - mean) / rescale is (v / rescale) * x minus a constant, which moves to the bias.
      // With v = 6, mean 2 and rescale 3 the weight is 2 and the bias drops by 4.
      bias(c) -= v * mean(f) / rescale(f);
      // Entries are appended in the order given, so the numbers must come with their rows in
      // rising order to match the offsets.
      values(count) = v / rescale(f);
      columns(count) = f;
      ++count;
      ++offsets(c + 1);
    } else {
      // With a bias, the last variable (f = p) is the bias weight, which takes no matrix entry.
      bias(c) += v / rescale(f);
    }
  }
  // Per-row counts into running offsets; empty rows repeat the count.
  for (long r = 0; r < rows; ++r) offsets(r + 1) += offsets(r);
  values.resize(count);
  columns.resize(count);
  *m.weight_matrix = sparse_matrix<double>(rows, p, std::move(values), std::move(columns), std::move(offsets), resource);
}

} // namespace telka::glmsm
