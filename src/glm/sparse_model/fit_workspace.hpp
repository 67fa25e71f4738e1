#pragma once

// The memory a sparse GLM fit takes besides the request itself, estimated
// from the request's extents before anything is allocated.
namespace telka::glmsm {

// Bytes of the fit's workspace for `predictors` predictor rows (1 for a
// regression, at most the class count for a classification), `variables`
// normalized features (the bias included), `observations` samples and
// `hyperparameters` hyperparameters, once every weight is on. A regression
// keeps only blocks of the n x a matrices of its ALO computations
// (`sample_blocks`); a classification keeps them whole.
double estimate_fit_workspace_bytes(double predictors, double variables, double observations, double hyperparameters,
                                    bool sample_blocks);

} // namespace telka::glmsm
