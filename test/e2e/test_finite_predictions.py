"""End-to-end tests that predictions answer finite numbers or an error: a
prediction from finite inputs that overflow or divide by a subnormal on the
way (a subnormal factor diagonal, a huge alpha or weight in a predictor) is
refused with "the prediction is not finite", as is a predictive density that
overflows, and the connection keeps serving; a huge whitened regressor is
refused or answered with the precision its own fields define."""

import copy
import unittest

import numpy as np
import scipy.linalg as sla

import gp_reference
import vorn_client as vc
from process_memory import REQUEST_LIMIT_BYTES, peak_resident_bytes
from server_case import REQUEST_TIMEOUT

RBF = vc.CovarianceFunction.RBF
NOT_FINITE = vc.ErrorResponse("the prediction is not finite")


def training_data(n=10):
    x = np.linspace(0.0, 3.0, n)
    return x[:, None], np.sin(x) + 0.1 * np.cos(7.0 * x)


def trend(X):
    return np.column_stack([np.ones(len(X)), X[:, 0]])


NEW_POINTS = np.array([[0.2], [1.1], [2.9]])


class FinitePredictionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = vc.VornServer().start()
        cls.connection = cls.server.connect(timeout=REQUEST_TIMEOUT)
        X, y = training_data()
        fit = cls.connection.send(vc.FitGpRegressionMapRequest(RBF, np.zeros(0), X, trend(X), y, np.zeros(0), True))
        assert isinstance(fit, vc.FitGpRegressionMapResponse), fit
        cls.map_request = vc.PredictGpRegressionMapRequest(
            fit.s_squared, RBF, np.zeros(0), np.array([fit.length_scale, fit.noise_ratio]), X, NEW_POINTS,
            trend(NEW_POINTS), fit.alpha_vector, fit.whitened_regressor_matrix, fit.beta_vector, fit.cholesky_factor,
            True)
        fit = cls.connection.send(vc.FitBayesianGpRegressionRequest(1e-2, RBF, np.zeros(0), X, np.zeros((0, 0)), y,
                                                                    np.zeros(0)))
        assert isinstance(fit, vc.FitBayesianGpRegressionResponse), fit
        cls.bayesian_request = vc.PredictBayesianGpRegressionRequest(RBF, np.zeros(0), X, NEW_POINTS,
                                                                     np.zeros((0, 0)), fit.predictor, True)
        cls.predictor = vc.decode_bayesian_gp_predictor(fit.predictor)

    @classmethod
    def tearDownClass(cls):
        peak = peak_resident_bytes(cls.server.process.pid)
        cls.connection.close()
        cls.server.close()
        assert peak < REQUEST_LIMIT_BYTES, peak

    def assert_finite_success(self, request, response_type):
        response = self.connection.send(request)
        self.assertIsInstance(response, response_type, response)
        for value in vars(response).values():
            self.assertTrue(np.all(np.isfinite(value)), response)

    def test_the_unchanged_requests_succeed(self):
        self.assert_finite_success(self.map_request, vc.PredictGpRegressionMapResponse)
        self.assert_finite_success(self.bayesian_request, vc.PredictBayesianGpRegressionResponse)

    def test_map_predictions_that_do_not_stay_finite(self):
        def subnormal_first_factor_entry(r):
            r.cholesky_factor[0] = 5e-324

        def huge_whitened_regressor(r):
            r.whitened_regressor_matrix[0, 0] = 1e308

        def huge_alpha(r):
            r.alpha_vector[:] = 1e308

        for change in (subnormal_first_factor_entry, huge_whitened_regressor, huge_alpha):
            with self.subTest(change.__name__):
                request = copy.deepcopy(self.map_request)
                change(request)
                response = self.connection.send(request)
                if change is huge_whitened_regressor and isinstance(response, vc.PredictGpRegressionMapResponse):
                    # C A^-1 C^T is finite although A = W^T W overflows:
                    # a precision formed without A stays finite.
                    self.assert_precision_from_the_request(request, response)
                else:
                    # The Woodbury form may also find the precision indefinite.
                    self.assertIn(response, (NOT_FINITE, vc.ErrorResponse("r22 matrix not invertible")))
                self.assert_finite_success(self.map_request, vc.PredictGpRegressionMapResponse)

    def assert_precision_from_the_request(self, request, response):
        """Lambda = (S22 + V V^T)^-1 with V = C R^-1 for W = Q R, computed from
        the request's own factor and whitened matrix (W^T W never formed)."""
        for value in vars(response).values():
            self.assertTrue(np.all(np.isfinite(value)), response)
        X, Xs, W = request.feature_matrix, request.prediction_feature_matrix, request.whitened_regressor_matrix
        l, eta = request.hyperparameter_vector
        n, m = len(X), len(Xs)
        L = np.zeros((n, n))
        factor = np.zeros((m, m))
        for (matrix, packed, order) in ((L, request.cholesky_factor, n), (factor, response.prediction_pdf_matrix, m)):
            k = 0
            for j in range(order):
                matrix[j:, j] = packed[k:k + order - j]
                k += order - j
        kx = sla.solve_triangular(L, gp_reference.kernel(RBF, X, Xs, l), lower=True)
        s22 = gp_reference.kernel(RBF, Xs, Xs, l) + eta * np.eye(m) - kx.T @ kx
        c = request.prediction_regressor_matrix - kx.T @ W
        v = sla.solve_triangular(np.linalg.qr(W)[1], c.T, trans="T").T
        covariance = s22 + v @ v.T
        expected = np.linalg.inv(covariance)
        # Factor, inverse and product each within a few m cond eps, normwise.
        tolerance = 10 * m * np.linalg.cond(covariance) * np.finfo(float).eps
        error = np.max(np.abs(factor @ factor.T - expected)) / np.max(np.abs(expected))
        self.assertLessEqual(error, tolerance)

    def test_the_subnormal_factor_entry_itself_is_refused_as_not_finite(self):
        request = copy.deepcopy(self.map_request)
        request.cholesky_factor[0] = 5e-324
        self.assertEqual(NOT_FINITE, self.connection.send(request))

    def test_bayesian_predictions_that_do_not_stay_finite(self):
        n = self.predictor.alpha.shape[0]

        def huge_alpha(p):
            p.alpha[:] = 1e308

        def huge_weights(p):
            p.weights[:] = 1e308

        def subnormal_factor_diagonal(p):
            p.cholesky_factors[n * (n + 1) // 2 - 1, 0] = 3.6e-314

        for change, alternatives in ((huge_alpha, ()), (huge_weights, ()),
                                     (subnormal_factor_diagonal, (vc.ErrorResponse("g22 is not invertible"),))):
            for compute_pdfs in (True, False):
                with self.subTest(change.__name__, compute_pdfs=compute_pdfs):
                    predictor = copy.deepcopy(self.predictor)
                    change(predictor)
                    request = copy.deepcopy(self.bayesian_request)
                    request.predictor = vc.encode_bayesian_gp_predictor(predictor)
                    request.compute_pdfs = compute_pdfs
                    response = self.connection.send(request)
                    if change is subnormal_factor_diagonal and not compute_pdfs:
                        # The mean does not read the factor.
                        self.assertIsInstance(response, vc.PredictBayesianGpRegressionResponse, response)
                    else:
                        self.assertIn(response, (NOT_FINITE,) + alternatives)
                    self.assert_finite_success(self.bayesian_request, vc.PredictBayesianGpRegressionResponse)

    def test_a_density_that_overflows_is_refused(self):
        request = vc.BayesianGpPredPdfRequest(vc.DistributionFunction.PDF, 5, np.array([[1.0], [0.0], [5e-324]]), 0.0)
        self.assertEqual(vc.ErrorResponse("the predictive distribution is not finite at x"),
                         self.connection.send(request))
        request.prediction_pdfs = np.array([[1.0], [0.0], [1.0]])
        self.assert_finite_success(request, vc.BayesianGpPredPdfResponse)


if __name__ == "__main__":
    unittest.main()
