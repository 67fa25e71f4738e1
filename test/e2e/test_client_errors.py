"""Connection.call sorts the server's error answers: a refusal of the
request's input raises RefusedInputError, a computation that failed on the
way InternalFailureError, both VornError; the connection serves on. A
response that does not come in time closes its connection: the next request
gets its own answer, not the late one."""

import unittest

import numpy as np

import server_case
import vorn_client as vc

X = np.arange(24.0).reshape(12, 2) % 7.0
Y = np.arange(12.0)
# Mixture columns whose quantile search meets a zero derivative (a component
# of scale 0 beside positive ones), as the Student-t mixture reports it.
PDFS = np.array([[0.6, 0.5, 0.3], [0.0, 1.0, -0.2], [1.0, 0.5, 2.0],
                 [0.4, -0.1, 0.0], [1.5, 2.0, 0.0], [0.7, 0.3, 0.0], [9.0, 9.0, 9.0]])


class ClientErrorsTest(server_case.ServerTestCase):
    def assert_raises_with(self, error_type, request, message):
        with self.assertRaises(error_type) as raised:
            self.server.call(request)
        self.assertIsInstance(raised.exception, vc.VornError)
        self.assertEqual(message, str(raised.exception))

    def test_refused_input(self):
        for name, request, message in [
                ("extents", vc.FitBayesianGlmRequest(X, Y[:10]),
                 "feature_matrix has 12 rows but target_vector has 10 entries"),
                ("value", vc.BayesianGpPredPdfRequest(0, 7, PDFS, np.nan), "x holds a value that is not finite"),
                ("label", vc.FitGlmRequest(vc.LossLink.MULTINOMIAL_LOGISTIC, feature_matrix=X,
                                           target_vector=np.where(Y > 5, 1.0, np.inf)), "invalid_target_error"),
                ("enumeration", vc.FitGlmRequest(regularizer=vc.Regularizer.RESERVED_SPARSE, feature_matrix=X,
                                                 target_vector=Y), "invalid regularizer"),
                ("blob", vc.PredictBayesianGpRegressionRequest(feature_matrix=X, prediction_feature_matrix=X,
                                                               predictor=b"\x01"), "serialization_error")]:
            with self.subTest(name):
                self.assert_raises_with(vc.RefusedInputError, request, message)

    def test_internal_failure(self):
        self.assert_raises_with(vc.InternalFailureError, vc.BayesianGpPredPdfRequest(
            vc.DistributionFunction.QUANTILE, 7, PDFS, 0.4), "solver_zero_derivative_error")
        self.assertIsInstance(self.server.call(vc.FitBayesianGlmRequest(X, Y)), vc.FitBayesianGlmResponse)


class LateResponseTest(unittest.TestCase):
    def test_the_request_after_a_time_out_gets_its_own_answer(self):
        # A Bayesian GP fit of 200 points takes far longer than a millisecond;
        # its late answer must not be read as that of the next request.
        rng = np.random.default_rng(0)
        slow = vc.FitBayesianGpRegressionRequest(interpolation_tolerance=1e-3,
                                                 feature_matrix=rng.uniform(0, 7, (200, 1)),
                                                 target_vector=rng.standard_normal(200))
        with vc.VornServer(request_timeout=0.001) as server:
            with self.assertRaises(TimeoutError):
                server.send(slow)
            server.request_timeout = server_case.REQUEST_TIMEOUT
            self.assertIsInstance(server.send(vc.FitBayesianGlmRequest(X, Y)), vc.FitBayesianGlmResponse)


if __name__ == "__main__":
    unittest.main()
