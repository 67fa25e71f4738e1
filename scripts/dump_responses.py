#!/usr/bin/python3
"""Sends a fixed set of requests to a server binary and writes the bytes of
every response, one line per request: its name, then the frame in hex.

Two builds that answer every request alike write the same file, so a change
meant to keep behaviour (a move of code, say) is checked by comparing the
files of the binary before and after it at each thread setting:

    dump_responses.py OLD/vorn > old.txt
    dump_responses.py NEW/vorn > new.txt
    diff old.txt new.txt

The set covers every request kind: answered requests and, for each check a
request must pass, requests that fail it (each of one field, so that the
first failing check is the one the answer names). Refusals that quote the
memory the machine has free cannot repeat from run to run; with --mask-memory
their figure of available memory is replaced by "*" before the hex dump.
With --text each line names the answer's kind or error message instead.

The thread setting compared is the server's: the caller's
OPENBLAS_NUM_THREADS goes to the server, while this script's own numpy, whose
products build some of the requests, runs on one thread whatever the caller
set, so that every run sends the same request bytes.

Run with the project's Python client on the path:
    PYTHONPATH=client/python scripts/dump_responses.py BINARY [--mask-memory]
"""

import argparse
import os
import re
import sys

# numpy's BLAS rounds a matrix-vector product differently at different
# thread counts: read before numpy is loaded, the caller's setting is kept
# for the server alone.
SERVER_ENVIRONMENT = dict(os.environ)
os.environ["OPENBLAS_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402

import vorn_client as vc

EMPTY = np.zeros((0, 0))
NONE = np.zeros(0)
NAN = float("nan")
INF = float("inf")


def glm_data(n=12, d=2, seed=1):
    rng = np.random.RandomState(seed)
    X = rng.normal(size=(n, d))
    y = X @ np.arange(1.0, d + 1.0) + 0.3 * rng.normal(size=n)
    return X, y


def labels(n=12, classes=3, seed=2):
    return np.arange(n, dtype=float) % classes + 0.5 * seed


def with_value(a, index, value):
    a = np.array(a, dtype=float, copy=True)
    a[index] = value
    return a


def fit_glm(X, y, loss_link=vc.LossLink.L2, regularizer=vc.Regularizer.RIDGE, with_bias=True, normalize=False,
            theta=()):
    return vc.FitGlmRequest(int(loss_link), int(regularizer), normalize, with_bias, X, y,
                            np.array(theta, dtype=float), NONE)


def dense_glm_requests():
    X, y = glm_data()
    c = labels()
    ml = vc.LossLink.MULTINOMIAL_LOGISTIC
    # A classification whose every sample is a class of its own: the
    # workspace of 1500 classes of 41 weights is far beyond any machine.
    Xm, _ = glm_data(1500, 40)
    yield "glm_l2", fit_glm(X, y)
    yield "glm_l2_given_theta", fit_glm(X, y, theta=[0.5], normalize=True)
    yield "glm_l2_no_features_with_bias", fit_glm(np.zeros((12, 0)), y)
    yield "glm_l2_unsupported_regularizer", fit_glm(X, y, regularizer=3)
    yield "glm_l2_regularizer_before_extents", fit_glm(X, y[:3], regularizer=255)
    yield "glm_l2_sample_count", fit_glm(X, y[:11])
    yield "glm_l2_no_samples", fit_glm(np.zeros((0, 2)), NONE)
    yield "glm_l2_mismatch_before_empty", fit_glm(np.zeros((0, 0)), y[:2], with_bias=False)
    yield "glm_l2_no_weight", fit_glm(np.zeros((12, 0)), y, with_bias=False)
    yield "glm_multinomial", fit_glm(X, c, loss_link=ml)
    yield "glm_multinomial_baseline", fit_glm(X, c, loss_link=vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE)
    yield "glm_multinomial_unsupported_regularizer", fit_glm(X, c, loss_link=ml, regularizer=4)
    yield "glm_multinomial_sample_count", fit_glm(X, c[:10], loss_link=ml)
    yield "glm_multinomial_no_samples", fit_glm(np.zeros((0, 2)), NONE, loss_link=ml)
    yield "glm_multinomial_no_weight", fit_glm(np.zeros((12, 0)), c, loss_link=ml, with_bias=False)
    yield "glm_multinomial_one_label", fit_glm(X, np.full(12, 2.0), loss_link=ml)
    yield "glm_multinomial_infinite_label", fit_glm(X, with_value(c, 3, INF), loss_link=ml)
    yield "glm_multinomial_memory", fit_glm(Xm, np.arange(1500.0), loss_link=ml)
    # More weights than observations: the sample-space forms of the inner
    # fit's Hessian and of the ALO-CV terms, which the narrow fits above
    # never reach.
    Xw, yw = glm_data(10, 30, seed=10)
    cw = labels(10, 3, seed=0)
    yield "glm_l2_wide", fit_glm(Xw, yw)
    yield "glm_multinomial_wide", fit_glm(Xw, cw, loss_link=ml)
    yield "glm_multinomial_wide_given_theta", fit_glm(Xw, cw, loss_link=ml, normalize=True, theta=[0.7])
    yield "glm_multinomial_baseline_wide_no_bias", fit_glm(Xw, cw, loss_link=vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE,
                                                          with_bias=False)


def sparse_glm_requests():
    X, y = glm_data(20, 3)
    c = labels(20, 2)
    pen = vc.Regularizer.PSEUDO_ELASTIC_NET
    ml = vc.LossLink.MULTINOMIAL_LOGISTIC
    Xm, _ = glm_data(1500, 40)
    yield "sparse_l2", fit_glm(X, y, regularizer=pen, normalize=True)
    yield "sparse_l2_unnormalized", fit_glm(X, y, regularizer=pen)
    yield "sparse_l2_invalid_regularizer", fit_glm(X, y, regularizer=vc.Regularizer.RESERVED_SPARSE)
    yield "sparse_l2_invalid_regularizer_before_extents", fit_glm(X, y[:2], regularizer=1)
    yield "sparse_l2_sample_count", fit_glm(X, y[:19], regularizer=pen)
    yield "sparse_l2_no_samples", fit_glm(np.zeros((0, 3)), NONE, regularizer=pen)
    yield "sparse_l2_no_weight", fit_glm(np.zeros((20, 0)), y, regularizer=pen, with_bias=False)
    yield "sparse_l2_one_sample", fit_glm(X[:1], y[:1], regularizer=pen)
    yield "sparse_l2_nan_feature", fit_glm(with_value(X, (4, 1), NAN), y, regularizer=pen)
    yield "sparse_l2_nan_feature_before_target", fit_glm(with_value(X, (4, 1), NAN), with_value(y, 2, NAN),
                                                          regularizer=pen)
    yield "sparse_l2_infinite_target", fit_glm(X, with_value(y, 5, INF), regularizer=pen)
    yield "sparse_l2_many_samples", fit_glm(Xm, np.arange(1500.0), regularizer=pen)
    yield "sparse_multinomial", fit_glm(X, c, loss_link=ml, regularizer=pen, normalize=True)
    yield "sparse_multinomial_sample_count", fit_glm(X, c[:3], loss_link=ml, regularizer=pen)
    yield "sparse_multinomial_one_sample", fit_glm(X[:1], c[:1], loss_link=ml, regularizer=pen)
    yield "sparse_multinomial_infinite_feature", fit_glm(with_value(X, (0, 0), -INF), c, loss_link=ml,
                                                         regularizer=pen)
    yield "sparse_multinomial_one_label", fit_glm(X, np.ones(20), loss_link=ml, regularizer=pen)
    yield "sparse_multinomial_nan_label", fit_glm(X, with_value(c, 0, NAN), loss_link=ml, regularizer=pen)
    yield "sparse_multinomial_memory", fit_glm(Xm, np.arange(1500.0), loss_link=ml, regularizer=pen)


def bayesian_glm_and_map_requests():
    X, y = glm_data(15, 2, seed=4)
    t = (X[:, 0] + 0.5 * X[:, 1] > 0).astype(float)
    t[:2] = 1.0 - t[:2]
    for name, cls, target in (("bayesian_glm", vc.FitBayesianGlmRequest, y), ("glm_map", vc.FitGlmMapRequest, t)):
        yield name, cls(X, target)
        yield f"{name}_sample_count", cls(X, target[:14])
        yield f"{name}_no_samples", cls(np.zeros((0, 2)), NONE)
        yield f"{name}_mismatch_before_empty", cls(np.zeros((0, 0)), target[:3])
        yield f"{name}_no_features", cls(np.zeros((15, 0)), target)
        yield f"{name}_square", cls(X[:2], target[:2])
        yield f"{name}_wide", cls(np.hstack([X[:2], X[:2]]), target[:2])


def gp_data(n=12, seed=3):
    rng = np.random.RandomState(seed)
    X = np.sort(rng.uniform(0, 6, size=(n, 1)), axis=0)
    y = np.sin(1.5 * X[:, 0]) + 0.2 * X[:, 0] + 0.3 * rng.normal(size=n)
    return X, y


def trend(X):
    return np.column_stack([np.ones(len(X)), X[:, 0]])


def gp_fit(X, y, H=EMPTY, theta=(), kernel=vc.CovarianceFunction.RBF, log_posterior=False):
    return vc.FitGpRegressionMapRequest(int(kernel), NONE, X, H, y, np.array(theta, dtype=float), log_posterior)


def gp_map_fit_requests():
    X, y = gp_data()
    H = trend(X)
    yield "gp_fit", gp_fit(X, y)
    yield "gp_fit_trend_power1", gp_fit(X, y, H, kernel=vc.CovarianceFunction.POWER1, log_posterior=True)
    yield "gp_fit_start_extra_entry", gp_fit(X, y, theta=[1.0, 0.1, NAN])
    yield "gp_fit_sample_count", gp_fit(X, y[:11])
    yield "gp_fit_no_samples", gp_fit(np.zeros((0, 1)), NONE)
    yield "gp_fit_regressor_rows", gp_fit(X, y, H[:11])
    yield "gp_fit_regressor_columns", gp_fit(X[:2], y[:2], trend(X[:2]))
    yield "gp_fit_one_hyperparameter", gp_fit(X, y, theta=[1.0])
    yield "gp_fit_workspace", gp_fit(np.zeros((8000, 0)), np.zeros(8000))
    yield "gp_fit_workspace_before_finite", gp_fit(np.full((8000, 0), 0.0), with_value(np.zeros(8000), 1, NAN))
    yield "gp_fit_nan_feature", gp_fit(with_value(X, (2, 0), NAN), y)
    yield "gp_fit_nan_regressor", gp_fit(X, y, with_value(H, (4, 1), NAN))
    yield "gp_fit_infinite_target", gp_fit(X, with_value(y, 3, INF))
    yield "gp_fit_nan_start", gp_fit(X, y, theta=[NAN, 0.1])
    yield "gp_fit_zero_noise", gp_fit(X, y, theta=[1.0, 0.0])
    yield "gp_fit_negative_length_scale", gp_fit(X, y, theta=[-1.0, 0.1])
    yield "gp_fit_feature_before_start", gp_fit(with_value(X, (0, 0), INF), y, theta=[-1.0, 0.1])


def gp_prediction_base(server):
    """The fields of a fit with a trend, from the server itself."""
    X, y = gp_data()
    H = trend(X)
    fit = server.connect().call(gp_fit(X, y, H))
    Xs = np.linspace(0.5, 5.5, 5)[:, None]
    return dict(s_squared=fit.s_squared, covariance_function=int(vc.CovarianceFunction.RBF), reserved_vector=NONE,
                hyperparameter_vector=np.array([fit.length_scale, fit.noise_ratio]), feature_matrix=X,
                prediction_feature_matrix=Xs, prediction_regressor_matrix=trend(Xs), alpha_vector=fit.alpha_vector,
                whitened_regressor_matrix=fit.whitened_regressor_matrix, beta_vector=fit.beta_vector,
                cholesky_factor=fit.cholesky_factor, compute_pdf=True)


def gp_map_prediction_requests(server):
    base = gp_prediction_base(server)

    def prediction(**changes):
        fields = dict(base)
        fields.update(changes)
        return vc.PredictGpRegressionMapRequest(**fields)

    X = base["feature_matrix"]
    Xs = base["prediction_feature_matrix"]
    yield "gp_predict", prediction()
    yield "gp_predict_mean", prediction(compute_pdf=False)
    yield "gp_predict_zero_noise", prediction(hyperparameter_vector=np.array([1.0, 0.0]), compute_pdf=False)
    yield "gp_predict_no_points", prediction(prediction_feature_matrix=np.zeros((0, 1)),
                                             prediction_regressor_matrix=EMPTY)
    yield "gp_predict_one_hyperparameter", prediction(hyperparameter_vector=np.array([1.0]))
    yield "gp_predict_three_hyperparameters", prediction(hyperparameter_vector=np.array([1.0, 0.1, 3.0]))
    yield "gp_predict_no_samples", prediction(feature_matrix=np.zeros((0, 1)))
    yield "gp_predict_feature_columns", prediction(prediction_feature_matrix=np.hstack([Xs, Xs]))
    yield "gp_predict_alpha_count", prediction(alpha_vector=base["alpha_vector"][:11])
    yield "gp_predict_cholesky_count", prediction(cholesky_factor=base["cholesky_factor"][:-1])
    yield "gp_predict_regressors_beyond_samples", prediction(
        feature_matrix=X[:2], alpha_vector=np.ones(2), cholesky_factor=np.ones(3), whitened_regressor_matrix=np.ones((2, 2)))
    yield "gp_predict_whitened_shape", prediction(whitened_regressor_matrix=base["whitened_regressor_matrix"][:11])
    yield "gp_predict_regressors_left_out", prediction(prediction_regressor_matrix=EMPTY)
    yield "gp_predict_regressors_not_fitted", prediction(
        beta_vector=NONE, whitened_regressor_matrix=EMPTY)
    yield "gp_predict_regressors_without_points", prediction(prediction_feature_matrix=np.zeros((0, 1)))
    yield "gp_predict_workspace", prediction(feature_matrix=np.zeros((2, 0)), prediction_feature_matrix=np.zeros((40000, 0)),
                                             prediction_regressor_matrix=EMPTY, alpha_vector=np.ones(2),
                                             whitened_regressor_matrix=EMPTY, beta_vector=NONE,
                                             cholesky_factor=np.array([1.0, 0.0, 1.0]))
    yield "gp_predict_zero_length_scale", prediction(hyperparameter_vector=np.array([0.0, 0.1]))
    yield "gp_predict_negative_noise", prediction(hyperparameter_vector=np.array([1.0, -0.5]))
    yield "gp_predict_nan_hyperparameter", prediction(hyperparameter_vector=np.array([1.0, NAN]))
    yield "gp_predict_nan_feature", prediction(feature_matrix=with_value(X, (1, 0), NAN))
    yield "gp_predict_nan_new_feature", prediction(prediction_feature_matrix=with_value(Xs, (1, 0), INF))
    yield "gp_predict_nan_new_regressor", prediction(
        prediction_regressor_matrix=with_value(base["prediction_regressor_matrix"], (0, 1), NAN))
    yield "gp_predict_nan_alpha", prediction(alpha_vector=with_value(base["alpha_vector"], 0, NAN))
    yield "gp_predict_nan_whitened", prediction(
        whitened_regressor_matrix=with_value(base["whitened_regressor_matrix"], (0, 0), NAN))
    yield "gp_predict_nan_beta", prediction(beta_vector=with_value(base["beta_vector"], 1, NAN))
    yield "gp_predict_nan_cholesky", prediction(cholesky_factor=with_value(base["cholesky_factor"], 7, NAN))
    yield "gp_predict_nan_s_squared", prediction(s_squared=NAN, compute_pdf=False)
    yield "gp_predict_zero_s_squared", prediction(s_squared=0.0)
    yield "gp_predict_zero_s_squared_mean", prediction(s_squared=0.0, compute_pdf=False)


def bayesian_fit(X, y, H=EMPTY, tolerance=1e-2, theta=(), kernel=vc.CovarianceFunction.RBF):
    return vc.FitBayesianGpRegressionRequest(tolerance, int(kernel), NONE, X, H, y, np.array(theta, dtype=float))


def bayesian_gp_fit_requests():
    X, y = gp_data()
    yield "bgp_fit", bayesian_fit(X, y)
    yield "bgp_fit_trend_start", bayesian_fit(X, y, trend(X), theta=[0.5, -3.0, NAN])
    yield "bgp_fit_zero_tolerance", bayesian_fit(X, y, tolerance=0.0)
    yield "bgp_fit_negative_tolerance", bayesian_fit(X, y, tolerance=-1e-3)
    yield "bgp_fit_nan_tolerance", bayesian_fit(X, y, tolerance=NAN)
    yield "bgp_fit_infinite_tolerance", bayesian_fit(X, y[:3], tolerance=INF)
    yield "bgp_fit_one_hyperparameter", bayesian_fit(X, y, theta=[0.5])
    yield "bgp_fit_infinite_start", bayesian_fit(X, y, theta=[0.5, INF])
    yield "bgp_fit_sample_count", bayesian_fit(X, y[:11])
    yield "bgp_fit_no_samples", bayesian_fit(np.zeros((0, 1)), NONE)
    yield "bgp_fit_regressor_rows", bayesian_fit(X, y, trend(X)[:5])
    yield "bgp_fit_regressor_columns", bayesian_fit(X[:2], y[:2], trend(X[:2]))
    yield "bgp_fit_workspace", bayesian_fit(np.zeros((5000, 0)), np.zeros(5000))
    yield "bgp_fit_nan_feature", bayesian_fit(with_value(X, (0, 0), NAN), y)
    yield "bgp_fit_nan_target", bayesian_fit(X, with_value(y, 0, NAN))


def predictor_of(points, n, p, seed=5):
    """A predictor of the given points (2 x K) over n samples and p regressors
    with positive S^2 and factor diagonals."""
    rng = np.random.RandomState(seed)
    k = points.shape[1]
    packed = n * (n + 1) // 2
    factors = rng.uniform(0.1, 0.5, size=(packed, k))
    diagonal = [j * n - j * (j - 1) // 2 for j in range(n)]
    factors[diagonal, :] += 1.0
    return vc.BayesianGpPredictor(np.asarray(points, dtype=float), np.full(k, 1.0 / k), factors,
                                  rng.uniform(0.5, 2.0, size=k), rng.normal(size=(p, k)),
                                  rng.normal(size=(n, k)), rng.normal(size=(n, p, k)))


def bayesian_gp_prediction_requests(server):
    X, y = gp_data()
    H = trend(X)
    fit = server.connect().call(bayesian_fit(X, y, H))
    Xs = np.linspace(0.5, 5.5, 5)[:, None]
    Hs = trend(Xs)
    rbf = int(vc.CovarianceFunction.RBF)

    def prediction(predictor=fit.predictor, x=X, xs=Xs, hs=Hs, pdfs=True, kernel=rbf):
        if not isinstance(predictor, bytes):
            predictor = vc.encode_bayesian_gp_predictor(predictor)
        return vc.PredictBayesianGpRegressionRequest(kernel, NONE, x, xs, hs, predictor, pdfs)

    made = predictor_of(np.array([[0.0, 0.3], [-2.0, -1.5]]), 12, 2)

    def changed(field, index, value):
        fields = dict(vars(made))
        fields[field] = with_value(fields[field], index, value)
        return vc.BayesianGpPredictor(**fields)

    yield "bgp_predict", prediction()
    yield "bgp_predict_mean", prediction(pdfs=False)
    yield "bgp_predict_power1", prediction(kernel=int(vc.CovarianceFunction.POWER1))
    yield "bgp_predict_no_points", prediction(xs=np.zeros((0, 1)), hs=EMPTY)
    yield "bgp_predict_made", prediction(made)
    yield "bgp_predict_made_mean", prediction(made, pdfs=False)
    yield "bgp_predict_short_blob", prediction(fit.predictor[:-8])
    yield "bgp_predict_long_blob", prediction(fit.predictor + bytes(8))
    yield "bgp_predict_sample_count", prediction(x=X[:11])
    yield "bgp_predict_no_samples", prediction(predictor_of(np.zeros((2, 1)), 0, 0), x=np.zeros((0, 1)), hs=EMPTY)
    yield "bgp_predict_feature_columns", prediction(xs=np.hstack([Xs, Xs]))
    yield "bgp_predict_regressors_beyond_samples", prediction(predictor_of(np.zeros((2, 1)), 2, 2), x=X[:2])
    yield "bgp_predict_regressors_left_out", prediction(hs=EMPTY)
    yield "bgp_predict_regressor_columns", prediction(hs=Hs[:, :1])
    yield "bgp_predict_regressors_not_fitted", prediction(predictor_of(np.zeros((2, 1)), 12, 0))
    yield "bgp_predict_regressors_without_points", prediction(xs=np.zeros((0, 1)))
    yield "bgp_predict_workspace", prediction(predictor_of(np.zeros((2, 5000)), 2, 0), x=np.zeros((2, 0)),
                                              xs=np.zeros((40000, 0)), hs=EMPTY)
    yield "bgp_predict_nan_feature", prediction(x=with_value(X, (3, 0), NAN))
    yield "bgp_predict_infinite_new_feature", prediction(xs=with_value(Xs, (3, 0), INF))
    yield "bgp_predict_nan_new_regressor", prediction(hs=with_value(Hs, (2, 1), NAN))
    yield "bgp_predict_nan_alpha", prediction(changed("alpha", (1, 1), NAN))
    yield "bgp_predict_nan_weight", prediction(changed("weights", 0, NAN))
    yield "bgp_predict_nan_whitened", prediction(changed("whitened", (0, 1, 1), NAN))
    yield "bgp_predict_huge_point", prediction(changed("points", (1, 1), 800.0))
    yield "bgp_predict_tiny_point", prediction(changed("points", (0, 0), -800.0))
    yield "bgp_predict_zero_s_squared", prediction(changed("s_squared", 1, 0.0))
    yield "bgp_predict_negative_diagonal", prediction(changed("cholesky_factors", (12 + 11 + 10, 0), -1.0))
    yield "bgp_predict_negative_off_diagonal", prediction(changed("cholesky_factors", (1, 0), -1.0))


def pred_pdf_requests():
    pdfs = np.array([[0.6, 0.5, 0.3], [0.0, 1.0, -0.2], [1.0, 0.5, 2.0],
                     [0.4, -0.1, 0.0], [1.5, 2.0, 0.0], [0.7, 0.3, 0.0], [9.0, 9.0, 9.0]])
    weights = np.array([[1.2, 0.4], [0.0, -0.5], [1.0, 0.5], [-0.2, 0.6], [2.0, 1.0], [0.5, 0.4]])
    for function in vc.DistributionFunction:
        yield f"pdf_{function.name.lower()}", vc.BayesianGpPredPdfRequest(int(function), 7, pdfs, 0.4)
    yield "pdf_signed_weights", vc.BayesianGpPredPdfRequest(0, 7, weights, 0.4)
    yield "pdf_quantile_one_component", vc.BayesianGpPredPdfRequest(2, 5, np.array([[1.0], [0.5], [2.0]]), 0.3)
    yield "pdf_cdf_minus_infinity", vc.BayesianGpPredPdfRequest(1, 7, pdfs, -INF)
    yield "pdf_zero_weight_zero_scale", vc.BayesianGpPredPdfRequest(
        0, 7, np.array([[1.0, 0.0], [0.0, 0.0], [1.0, 0.0]]), 0.4)
    yield "pdf_zero_dof", vc.BayesianGpPredPdfRequest(0, 0, pdfs, 0.4)
    yield "pdf_negative_dof", vc.BayesianGpPredPdfRequest(0, -3, with_value(pdfs, (0, 0), NAN), 0.4)
    yield "pdf_nan_x", vc.BayesianGpPredPdfRequest(0, 7, pdfs, NAN)
    yield "pdf_workspace", vc.BayesianGpPredPdfRequest(0, 7, np.zeros((0, 600000000)), 0.4)
    yield "pdf_nan_location", vc.BayesianGpPredPdfRequest(0, 7, with_value(pdfs, (4, 2), NAN), 0.4)
    yield "pdf_infinite_weight", vc.BayesianGpPredPdfRequest(0, 7, with_value(pdfs, (0, 1), INF), 0.4)
    yield "pdf_row_past_last_triple_unread", vc.BayesianGpPredPdfRequest(0, 7, with_value(pdfs, (6, 0), NAN), 0.4)
    yield "pdf_zero_scale", vc.BayesianGpPredPdfRequest(0, 7, with_value(pdfs, (2, 1), 0.0), 0.4)
    yield "pdf_negative_scale_zero_weight", vc.BayesianGpPredPdfRequest(
        0, 7, with_value(with_value(pdfs, (5, 0), -1.0), (3, 0), 0.0), 0.4)


def requests(server):
    yield from dense_glm_requests()
    yield from sparse_glm_requests()
    yield from bayesian_glm_and_map_requests()
    yield from gp_map_fit_requests()
    yield from gp_map_prediction_requests(server)
    yield from bayesian_gp_fit_requests()
    yield from bayesian_gp_prediction_requests(server)
    yield from pred_pdf_requests()


AVAILABLE = re.compile(rb"(of memory but )[0-9.]+ [kMG]?B( are available)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--mask-memory", action="store_true")
    parser.add_argument("--text", action="store_true", help="the answer's kind or error message instead of hex")
    args = parser.parse_args()
    with vc.VornServer(args.binary, env=SERVER_ENVIRONMENT) as server:
        for name, request in requests(server):
            # A connection per request: a refusal that ends the connection
            # then cannot change the answers that follow.
            with server.connect() as connection:
                connection.send_bytes(vc.frame(vc.encode_request(request)))
                version, body = connection.receive_frame()
            data = vc.HEADER.pack(version, len(body)) + body
            if args.mask_memory:
                data = AVAILABLE.sub(rb"\1*\2", data)
            if args.text:
                answer = vc.decode_response(body)
                print(name, getattr(answer, "message", type(answer).__name__), flush=True)
            else:
                print(name, data.hex(), flush=True)


if __name__ == "__main__":
    sys.exit(main())
