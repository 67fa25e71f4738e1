#pragma once

#include <memory>

#include "model/loss_link/multilinear_loss_link.hpp"
#include "model/preprocessing/classification_model_normalizer.hpp"
#include "model/preprocessing/model_normalizer.hpp"
#include "model/preprocessing/regression_model_normalizer.hpp"
#include "model/sparse_regularizer/pseudo_regularizer.hpp"
#include "n_array/type/n_array.hpp"
#include "n_array/type/sparse_matrix.hpp"

namespace telka::glmsm {

// A fitted sparse model on the scale of the raw data: rows are linear
// predictors, columns the raw features (the bias is in the bias vector).
struct model {
  sparse_matrix<double>* weight_matrix = nullptr;
  n_array<double, 1>* bias_vector = nullptr;
};

// Every output but the value is optional: a null pointer or an empty view
// means that it is not wanted.
struct fit_result {
  glmsm::model model;
  std::shared_ptr<mdll::multilinear_loss_link const>* loss_link = nullptr;
  n_array<double, 1>* hyperparameter_vector = nullptr;
  // The mean ALO-CV loss per observation.
  double value = 0.0;
  // The per-observation ALO-CV losses (n entries, the caller's storage).
  n_array_view<double, 1> loss_vector;
};

struct regression_fit_result : fit_result {
  mdlpre::regression_model_normalizer* normalizer = nullptr;
};

struct classification_fit_result : fit_result {
  mdlpre::classification_model_normalizer* normalizer = nullptr;
};

struct fit_problem_descriptor {
  n_array_view<double const, 2> feature_matrix;  // n x p, raw
  n_array_view<double const, 1> target_vector;
  mdll::multilinear_loss_link const& loss_link;
  mdlsr::pseudo_regularizer const& regularizer;
  mdlpre::model_normalizer const& normalizer;
};

// The model on the raw scale from the on weights w (in on order) with their
// weight numbers, undoing the normalizer's centring and scaling. The bias
// vector's length gives the row count; the matrix's arrays come from the
// memory resource of the matrix the model holds.
void set_model(model& m, mdlpre::model_normalizer const& normalizer, n_array_view<double const, 1> w,
               n_array_view<long const, 1> numbers);

} // namespace telka::glmsm
