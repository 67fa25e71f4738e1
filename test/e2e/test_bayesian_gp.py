"""End-to-end tests of the Bayesian Gaussian-process requests through the
socket: the prediction from a predictor blob, checked against numpy
computations written from the model's formulas (gp_reference) and against
the MAP prediction request at each retained point."""

import dataclasses
import unittest

import numpy as np

import gp_reference as ref
import vorn_client as vc

KERNELS = (vc.CovarianceFunction.RBF, vc.CovarianceFunction.POWER1)


def training_data(n=12):
    rng = np.random.RandomState(3)
    X = np.sort(rng.uniform(0, 6, size=(n, 1)), axis=0)
    y = np.sin(1.5 * X[:, 0]) + 0.2 * X[:, 0] + 0.3 * rng.normal(size=n)
    return X, y


def trend(X):
    return np.column_stack([np.ones(len(X)), X[:, 0]])


def no_regressors():
    return np.zeros((0, 0))


def predictor_at(kernel, X, y, H, points, weights):
    """The predictor of the given points (2 x K, ln l and ln eta) and weights,
    its intermediates computed in numpy."""
    K = points.shape[1]
    n = len(y)
    q = H.shape[1] if H.size else 0
    fits = [ref.Fit(kernel, X, y, H, np.exp(points[:, k])) for k in range(K)]
    whitened = np.zeros((n, q, K))
    for k, f in enumerate(fits):
        whitened[:, :, k] = f.whitened
    return vc.BayesianGpPredictor(points, np.asarray(weights, dtype=float),
                                  np.column_stack([f.packed_cholesky() for f in fits]),
                                  np.array([f.s_squared for f in fits]),
                                  np.column_stack([f.beta for f in fits]) if q else np.zeros((0, K)),
                                  np.column_stack([f.alpha for f in fits]), whitened)


def prediction_request(kernel, X, Xs, Hs, blob, compute_pdfs=True):
    return vc.PredictBayesianGpRegressionRequest(int(kernel), np.zeros(0), X, Xs, Hs, blob, compute_pdfs)


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = vc.VornServer().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def expect(self, request, response_type):
        response = self.server.send(request)
        self.assertIsInstance(response, response_type, getattr(response, "message", ""))
        return response

    def check_refused(self, request, message):
        response = self.server.send(request)
        self.assertIsInstance(response, vc.ErrorResponse)
        self.assertEqual(response.message, message)


POINTS = np.log(np.array([[0.7, 1.2, 2.5, 1.6], [0.05, 0.3, 0.1, 0.02]]))
WEIGHTS = [0.2, 0.0, 0.5, 0.3]


class PredictionTest(ServerTest):
    def test_triples_and_mean_of_the_mixture(self):
        X, y = training_data()
        Xs = np.array([[0.4], [2.1], [3.3], [6.8]])
        for kernel in KERNELS:
            for H in (no_regressors(), trend(X)):
                with self.subTest(kernel=kernel, regressors=bool(H.size)):
                    Hs = trend(Xs) if H.size else no_regressors()
                    blob = vc.encode_bayesian_gp_predictor(predictor_at(kernel, X, y, H, POINTS, WEIGHTS))
                    r = self.expect(prediction_request(kernel, X, Xs, Hs, blob), vc.PredictBayesianGpRegressionResponse)
                    K, m = POINTS.shape[1], len(Xs)
                    self.assertEqual(r.prediction_pdfs.shape, (3 * K, m))
                    triples = r.prediction_pdfs.reshape((3, K, m), order="F")
                    nu = len(y) - (H.shape[1] if H.size else 0)
                    mean = np.zeros(m)
                    for k in range(K):
                        if WEIGHTS[k] == 0:
                            np.testing.assert_array_equal(triples[:, k, :], 0.0)
                            continue
                        theta = np.exp(POINTS[:, k])
                        f = ref.Fit(kernel, X, y, H, theta)
                        location = ref.kernel(kernel, X, Xs, theta[0]).T @ f.alpha + (Hs @ f.beta if H.size else 0.0)
                        scale = [np.sqrt(f.s_squared / nu / ref.predictive_precision(kernel, X, H, Xs[i:i + 1],
                                                                                     Hs[i:i + 1] if H.size else Hs,
                                                                                     theta)[0, 0])
                                 for i in range(m)]
                        np.testing.assert_array_equal(triples[0, k, :], WEIGHTS[k])
                        np.testing.assert_allclose(triples[1, k, :], location, rtol=1e-9, atol=1e-9)
                        np.testing.assert_allclose(triples[2, k, :], scale, rtol=1e-9)
                        mean += WEIGHTS[k] * location
                    np.testing.assert_allclose(r.prediction_mean_vector, mean, rtol=1e-9, atol=1e-9)
                    # Without the mixtures: the same mean, no matrix.
                    plain = self.expect(prediction_request(kernel, X, Xs, Hs, blob, False),
                                        vc.PredictBayesianGpRegressionResponse)
                    np.testing.assert_array_equal(plain.prediction_mean_vector, r.prediction_mean_vector)
                    self.assertEqual(plain.prediction_pdfs.size, 0)

    def test_a_single_point_reproduces_the_map_prediction(self):
        # One point of weight 1: the prediction of the MAP request at
        # exp(point) with the same fitted quantities, new point by new point.
        X, y = training_data()
        Xs = np.array([[1.1], [4.4], [5.9]])
        for kernel in KERNELS:
            for H in (no_regressors(), trend(X)):
                with self.subTest(kernel=kernel, regressors=bool(H.size)):
                    Hs = trend(Xs) if H.size else no_regressors()
                    predictor = predictor_at(kernel, X, y, H, POINTS[:, 2:3], [1.0])
                    r = self.expect(prediction_request(kernel, X, Xs, Hs, vc.encode_bayesian_gp_predictor(predictor)),
                                    vc.PredictBayesianGpRegressionResponse)
                    theta = np.exp(POINTS[:, 2])
                    nu = len(y) - (H.shape[1] if H.size else 0)
                    for i in range(len(Xs)):
                        m = self.expect(vc.PredictGpRegressionMapRequest(
                            predictor.s_squared[0], int(kernel), np.zeros(0), theta, X, Xs[i:i + 1],
                            Hs[i:i + 1] if H.size else Hs, predictor.alpha[:, 0], predictor.whitened[:, :, 0],
                            predictor.beta[:, 0], predictor.cholesky_factors[:, 0], True),
                            vc.PredictGpRegressionMapResponse)
                        weight, location, scale = r.prediction_pdfs[:, i]
                        self.assertEqual(weight, 1.0)
                        # To rounding: the products run over all new points at
                        # once here and one by one there.
                        self.assertAlmostEqual(location, m.prediction_mean_vector[0], delta=1e-13 * max(1, abs(location)))
                        self.assertAlmostEqual(scale, np.sqrt(predictor.s_squared[0] / nu) / m.prediction_pdf_matrix[0],
                                               delta=1e-13 * scale)
                        self.assertEqual(r.prediction_mean_vector[i], location)


class FailureTest(ServerTest):
    def test_refused_predictions(self):
        X, y = training_data()
        H = trend(X)
        Xs = np.array([[1.0], [2.0]])
        kernel = vc.CovarianceFunction.RBF
        predictor = predictor_at(kernel, X, y, H, POINTS, WEIGHTS)
        blob = vc.encode_bayesian_gp_predictor(predictor)
        bad_s2 = vc.encode_bayesian_gp_predictor(dataclasses.replace(predictor, s_squared=-predictor.s_squared))
        cases = [
            (prediction_request(kernel, X, Xs, trend(Xs), blob[:-1]), "serialization_error"),
            (prediction_request(kernel, X, Xs, trend(Xs), blob + b"\0"), "serialization_error"),
            (prediction_request(kernel, X, Xs, trend(Xs), b""), "serialization_error"),
            (prediction_request(kernel, X[:-1], Xs, trend(Xs), blob),
             "feature_matrix has 11 rows but the predictor was fitted to 12 samples"),
            (prediction_request(kernel, X, Xs, no_regressors(), blob),
             "prediction_regressor_matrix is 0 x 0 but the predictor with prediction_feature_matrix needs 2 x 2"),
            (prediction_request(kernel, X, Xs, trend(Xs)[:, :1], blob),
             "prediction_regressor_matrix is 2 x 1 but the predictor with prediction_feature_matrix needs 2 x 2"),
            (prediction_request(kernel, X, np.column_stack([Xs, Xs]), trend(Xs), blob),
             "prediction_feature_matrix has 2 columns but feature_matrix has 1 column"),
            (prediction_request(kernel, X, Xs * np.inf, trend(Xs), blob),
             "prediction_feature_matrix holds a value that is not finite"),
            (prediction_request(kernel, X, Xs, trend(Xs), bad_s2), "the predictor's S^2 of point 0 is "
             f"{-predictor.s_squared[0]!r}: it must be positive"),
        ]
        for request, message in cases:
            with self.subTest(message=message):
                self.check_refused(request, message)
        # A count that promises more than the blob holds: refused before
        # anything is allocated for it.
        huge = bytearray(blob)
        huge[8:16] = (1 << 60).to_bytes(8, "little")
        self.check_refused(prediction_request(kernel, X, Xs, trend(Xs), bytes(huge)), "serialization_error")
        # The connection still serves.
        self.expect(prediction_request(kernel, X, Xs, trend(Xs), blob), vc.PredictBayesianGpRegressionResponse)


if __name__ == "__main__":
    unittest.main()
