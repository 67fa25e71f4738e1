"""End-to-end option matrix: every request kind with every combination of its
options on small data. Each request must be answered (a success or an error
response), a success must be finite and, where an independent oracle exists,
right, and the server must answer a trivial request after each one.

Every combination is a named case; a failing one is reported by its name."""

import itertools
import unittest

import numpy as np
import scipy.stats

import glm_reference as ref
import vorn_client as vc
from server_case import ServerTestCase
from test_fit_bayesian_glm import reference_fit as bayesian_reference
from test_fit_glm_map import firth_estimate

LINKS = (vc.LossLink.L2, vc.LossLink.MULTINOMIAL_LOGISTIC, vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE)
KERNELS = (vc.CovarianceFunction.RBF, vc.CovarianceFunction.POWER1)
# The three forms of a warm start: none (an empty dense vector), a sparse
# vector, a non-empty dense vector. No fit reads one.
WARM_STARTS = {
    "none": np.zeros(0),
    "sparse": vc.SparseVector(np.array([0.5]), np.array([1], dtype=np.int64)),
    "dense": np.array([0.1, -0.2, 0.3]),
}


def glm_data(link, shape):
    """Samples of features with offsets and scales of their own: "tall", 30
    samples of 3 features, or "wide", 9 samples of 12 features (which takes
    the sample-space forms of the dense fits and no feature moments in the
    sparse one); a regression target, or labels of three classes for the
    logistic links."""
    rng = np.random.RandomState(7)
    n, p = (30, 3) if shape == "tall" else (9, 12)
    offsets = np.linspace(-1.0, 3.0, p)
    scales = np.linspace(0.5, 2.0, p)
    if link == vc.LossLink.L2:
        X = rng.normal(size=(n, p)) * scales + offsets
        return X, X[:, 0] * 1.2 - X[:, 2] * 2.0 + 0.5 + 0.3 * rng.normal(size=n)
    classes = np.arange(n) % 3
    X = rng.normal(size=(n, p)) * scales + offsets
    X[:, :2] += np.array([[1.5, 0.0], [-0.5, 2.0], [0.5, -3.0]])[classes]
    return X, classes.astype(float)


def gp_data():
    rng = np.random.RandomState(3)
    X = np.sort(rng.uniform(0, 6, size=(12, 1)), axis=0)
    return X, np.sin(1.5 * X[:, 0]) + 0.2 * X[:, 0] + 0.3 * rng.normal(size=12)


def trend(X):
    return np.column_stack([np.ones(len(X)), X[:, 0]])


def finite(response):
    """Whether every number of a response is finite."""
    for value in vars(response).values():
        if isinstance(value, vc.CompressedRowMatrix):
            value = value.values
        elif isinstance(value, vc.SparseVector):
            value = value.values
        if isinstance(value, (bytes, str)):
            continue
        if not np.all(np.isfinite(np.asarray(value, dtype=float))):
            return False
    return True


class OptionMatrixTest(ServerTestCase):
    def answer(self, name, request, success_type):
        """The response to request (a success of success_type or an error
        response); the server answers a trivial request afterwards."""
        response = self.server.send(request)
        self.assertIsInstance(response, (success_type, vc.ErrorResponse), name)
        if isinstance(response, success_type):
            self.assertTrue(finite(response), f"{name}: a success with a non-finite number")
        self.assertIsNone(self.server.process.poll(), f"{name}: the server ended")
        alive = self.server.send(vc.FitGlmRequest(0, 0, True, True, np.array([[0.0], [1.0], [2.0]]),
                                                  np.array([0.0, 1.0, 1.0]), np.array([1.0])))
        self.assertIsInstance(alive, vc.FitGlmResponse, f"{name}: no answer after it")
        return response

    def succeed(self, name, request, success_type):
        response = self.answer(name, request, success_type)
        self.assertIsInstance(response, success_type, f"{name}: {getattr(response, 'message', '')}")
        return response

    def test_glm_fits(self):
        """Kind 0: both regularizers x the three links x normalize_features x
        with_bias x hyperparameters chosen or given x the warm starts, on a
        tall and a wide design."""
        options = itertools.product(("tall", "wide"), (vc.Regularizer.RIDGE, vc.Regularizer.PSEUDO_ELASTIC_NET),
                                    LINKS, (True, False), (True, False), (False, True), WARM_STARTS)
        chosen = {}
        for shape, regularizer, link, normalize, bias, given, warm in options:
            name = (f"{shape} {regularizer.name} {link.name} normalize={normalize} bias={bias} "
                    f"theta={'given' if given else 'chosen'} warm_start={warm}")
            with self.subTest(name):
                sparse = regularizer == vc.Regularizer.PSEUDO_ELASTIC_NET
                theta = np.array(([0.3, 0.2] if sparse else [0.7]) if given else [])
                X, y = glm_data(link, shape)
                request = vc.FitGlmRequest(int(link), int(regularizer), normalize, bias, X, y, theta,
                                           WARM_STARTS[warm])
                response = self.succeed(name, request, vc.FitSparseGlmResponse if sparse else vc.FitGlmResponse)
                if sparse:
                    # A sparse fit reads neither the hyperparameters nor the
                    # warm start: every such request has the first's answer.
                    key = (shape, link, normalize, bias)
                    self.assertEqual(repr(response), repr(chosen.setdefault(key, response)), name)
                    failures = ref.sparse_kkt_failures(X, y, int(link), normalize, bias, response)
                else:
                    if given:
                        np.testing.assert_array_equal(response.hyperparameter_vector, theta)
                    (fitted,) = response.hyperparameter_vector
                    if link == vc.LossLink.L2:
                        failures = ref.ridge_stationarity_failures(X, y, normalize, bias, fitted, response)
                    else:
                        failures = ref.multinomial_stationarity_failures(X, y, int(link), normalize, bias, fitted,
                                                                         response)
                self.assertEqual(failures, [], name)
                self.assertAlmostEqual(response.aloocv_value, np.mean(response.aloocv_loss_vector),
                                       delta=8 * len(y) * ref.EPS * response.aloocv_value, msg=name)

    def test_bayesian_linear_regression(self):
        """Kind 1 on standardized columns with a centred target, and on raw
        columns with a ones column; a success agrees with an exact integral
        over the ridge strength."""
        rng = np.random.RandomState(5)
        raw = rng.normal(size=(40, 3)) * np.array([1.0, 3.0, 0.5]) + np.array([2.0, -1.0, 4.0])
        y = raw @ np.array([0.5, -0.3, 1.0]) + 1.0 + 0.5 * rng.normal(size=40)
        standardized = (raw - raw.mean(axis=0)) / raw.std(axis=0)
        cases = {"standardized": (standardized, y - y.mean()), "raw with ones": (np.c_[np.ones(40), raw], y)}
        for name, (X, target) in cases.items():
            with self.subTest(name):
                response = self.answer(name, vc.FitBayesianGlmRequest(X, target), vc.FitBayesianGlmResponse)
                if isinstance(response, vc.ErrorResponse):
                    # Raw columns plus ones are mended elsewhere; they must be
                    # answered here, and right when they succeed.
                    self.assertEqual(name, "raw with ones", response.message)
                    continue
                w, C, sigma2 = bayesian_reference(X, target)
                # The fit solves for the ridge strength to a relative residual
                # of 1e-6 in the recovery rate, which moves its results by
                # some 1e-5 relative: 1e-4 of the posterior spread.
                self.assertLess(np.max(np.abs(response.weight_vector - w) / np.sqrt(np.diag(C))), 1e-3, name)
                self.assertAlmostEqual(response.noise_variance / sigma2, 1.0, delta=1e-4, msg=name)

    def test_jeffreys_logistic_fit(self):
        """Kind 2 with and without a ones column, against the bias-reduced
        estimate it equals."""
        rng = np.random.RandomState(9)
        features = rng.normal(size=(50, 2)) * np.array([1.0, 2.0])
        y = (rng.uniform(size=50) < 1.0 / (1.0 + np.exp(-features @ np.array([0.8, -0.5]) - 0.3))).astype(float)
        for name, X in (("with ones", np.c_[np.ones(50), features]), ("without ones", features)):
            with self.subTest(name):
                response = self.succeed(name, vc.FitGlmMapRequest(X, y), vc.FitGlmMapResponse)
                # The fit stops at the GLM tolerances (relative value change
                # 1e-4), which leave the weights some 1e-5 from the optimum.
                np.testing.assert_allclose(response.weight_vector, firth_estimate(X, y), rtol=0, atol=1e-4,
                                           err_msg=name)

    def test_gaussian_processes(self):
        """Kinds 3 and 5: both covariance functions x with and without
        regressors (x log_parameter_posterior for kind 3); kinds 4, 6 and 7
        from their own answers."""
        X, y = gp_data()
        Xs = np.array([[0.5], [3.0], [6.5]])
        for kernel, with_regressors in itertools.product(KERNELS, (False, True)):
            H = trend(X) if with_regressors else np.zeros((0, 0))
            Hs = trend(Xs) if with_regressors else np.zeros((0, 0))
            for log_posterior in (False, True):
                name = f"MAP {kernel.name} regressors={with_regressors} log_parameter_posterior={log_posterior}"
                with self.subTest(name):
                    fit = self.succeed(name, vc.FitGpRegressionMapRequest(int(kernel), np.zeros(0), X, H, y,
                                                                          np.zeros(0), log_posterior),
                                       vc.FitGpRegressionMapResponse)
                    for compute_pdf in (False, True):
                        request = vc.PredictGpRegressionMapRequest(
                            fit.s_squared, int(kernel), np.zeros(0), np.array([fit.length_scale, fit.noise_ratio]),
                            X, Xs, Hs, fit.alpha_vector, fit.whitened_regressor_matrix, fit.beta_vector,
                            fit.cholesky_factor, compute_pdf)
                        prediction = self.succeed(f"{name} predict pdf={compute_pdf}", request,
                                                  vc.PredictGpRegressionMapResponse)
                        self.assertEqual(prediction.prediction_mean_vector.shape, (3,), name)
            name = f"Bayesian {kernel.name} regressors={with_regressors}"
            with self.subTest(name):
                fit = self.succeed(name, vc.FitBayesianGpRegressionRequest(1e-3, int(kernel), np.zeros(0), X, H, y,
                                                                           np.zeros(0)),
                                   vc.FitBayesianGpRegressionResponse)
                for compute_pdfs in (False, True):
                    prediction = self.succeed(
                        f"{name} predict pdfs={compute_pdfs}",
                        vc.PredictBayesianGpRegressionRequest(int(kernel), np.zeros(0), X, Xs, Hs, fit.predictor,
                                                              compute_pdfs),
                        vc.PredictBayesianGpRegressionResponse)
                pdfs = prediction.prediction_pdfs
                nu = len(y) - (H.shape[1] if with_regressors else 0)
                weights, location, scale = pdfs.reshape((3, -1, len(Xs)), order="F")
                for selector, x in ((0, 0.3), (1, 0.3), (2, 0.25), (2, 0.9), (3, 0.3)):
                    values = self.succeed(f"{name} distribution {selector} at {x}",
                                          vc.BayesianGpPredPdfRequest(selector, nu, pdfs, x),
                                          vc.BayesianGpPredPdfResponse).value_vector
                    if selector == 2:
                        # The quantile is the point where the mixture's cdf
                        # takes the probability.
                        cdf = np.sum(weights * scipy.stats.t.cdf(values, nu, location, scale), axis=0)
                        np.testing.assert_allclose(cdf, x, rtol=1e-8, err_msg=name)
                    else:
                        distribution = scipy.stats.t.cdf if selector == 1 else scipy.stats.t.pdf
                        # Every selector but the cdf and the quantile gives the
                        # density; the sums agree to the rounding of the
                        # library's t distribution, some 1e-14 relative.
                        expected = np.sum(weights * distribution(x, nu, location, scale), axis=0)
                        np.testing.assert_allclose(values, expected, rtol=1e-10, err_msg=name)


if __name__ == "__main__":
    unittest.main()
