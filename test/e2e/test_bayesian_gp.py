"""End-to-end tests of the Bayesian Gaussian-process requests through the
socket: the fit, its predictor blob and the prediction from it, checked
against numpy computations written from the model's formulas
(gp_reference) and against the MAP prediction request at each retained
point."""

import dataclasses
import math
import unittest

import numpy as np
import scipy.integrate
import scipy.interpolate
import scipy.linalg
import scipy.stats

import gp_reference as ref
import vorn_client as vc
from server_case import REQUEST_TIMEOUT

EPS = np.finfo(float).eps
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


def fit_request(kernel, X, y, H, tolerance=1e-3, start=()):
    return vc.FitBayesianGpRegressionRequest(tolerance, int(kernel), np.zeros(0), X, H, y, np.array(start, dtype=float))


def log_posterior(kernel, X, y, H, u):
    """ln l + ln eta - F(l, eta): the log density of u = (ln l, ln eta) up to a constant."""
    return u[0] + u[1] - ref.Fit(kernel, X, y, H, np.exp(u)).value()


def prediction_request(kernel, X, Xs, Hs, blob, compute_pdfs=True):
    return vc.PredictBayesianGpRegressionRequest(int(kernel), np.zeros(0), X, Xs, Hs, blob, compute_pdfs)


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = vc.VornServer(request_timeout=REQUEST_TIMEOUT).start()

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


class FitTest(ServerTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.X, cls.y = training_data()
        # (The squared-exponential fit with regressors keeps some 10^4
        # points; its prediction is tested from a predictor of chosen points.)
        cls.fits = {}
        for kernel, H in ((vc.CovarianceFunction.RBF, no_regressors()), (vc.CovarianceFunction.POWER1, no_regressors()),
                          (vc.CovarianceFunction.POWER1, trend(cls.X))):
            r = cls.server.send(fit_request(kernel, cls.X, cls.y, H))
            cls.fits[kernel, bool(H.size)] = (H, r)

    def each_fit(self):
        """(kernel, H, response) of every fit, each checked to be a fit response."""
        for (kernel, with_regressors), (H, r) in self.fits.items():
            self.assertIsInstance(r, vc.FitBayesianGpRegressionResponse, getattr(r, "message", ""))
        return [(kernel, H, r) for (kernel, _), (H, r) in self.fits.items()]

    def test_weights_points_and_predictor(self):
        for kernel, H, r in self.each_fit():
            with self.subTest(kernel=kernel, regressors=bool(H.size)):
                self.check_weights_points_and_predictor(kernel, H, r)

    def check_weights_points_and_predictor(self, kernel, H, r):
        n, q = len(self.y), H.shape[1] if H.size else 0
        K = len(r.weight_vector)
        self.assertGreater(K, 1)
        self.assertAlmostEqual(r.weight_vector.sum(), 1.0, delta=1e-12)
        self.assertEqual(r.point_matrix.shape, (2, K))
        # Every kept weight is at least 1e-7 of the largest.
        self.assertGreaterEqual(np.min(np.abs(r.weight_vector)), 1e-7 * np.max(np.abs(r.weight_vector)) * 0.999)
        # The blob's layout: 13 extents, then the elements.
        elements = 2 * K + K + n * (n + 1) // 2 * K + K + q * K + n * K + n * q * K
        self.assertEqual(len(r.predictor), 8 * (13 + elements))
        p = vc.decode_bayesian_gp_predictor(r.predictor)
        np.testing.assert_array_equal(p.points, r.point_matrix)
        np.testing.assert_array_equal(p.weights, r.weight_vector)
        np.testing.assert_array_equal(p.s_squared, r.s_squared_vector)
        np.testing.assert_array_equal(p.beta, r.beta_matrix)
        self.assertEqual(p.whitened.shape, (n, q, K))
        self.assertEqual(r.beta_scale_matrix.shape, (q, K))
        # The intermediates of every retained point at exp(point), checked by
        # what they solve: L L^T = K_eta, L W = H, K_eta alpha + H beta = y
        # with H^T alpha = 0, and S^2 and diag(A^-1) against numpy.
        for k in range(K):
            f = ref.Fit(kernel, self.X, self.y, H, np.exp(r.point_matrix[:, k]))
            L = np.zeros((n, n))
            start = 0
            for j in range(n):
                L[j:, j] = p.cholesky_factors[start:start + n - j, k]
                start += n - j
            self.assertLess(np.max(np.abs(L @ L.T - f.K_eta)), 1e-13 * np.max(np.abs(f.K_eta)))
            # numpy's own error grows with the condition of K_eta, large for
            # the squared-exponential kernel at long length scales.
            accuracy = max(1e-10, 1e-14 * np.linalg.cond(f.K_eta))
            self.assertAlmostEqual(p.s_squared[k] / f.s_squared, 1.0, delta=accuracy)
            # Residuals measured against the sizes of what they sum.
            alpha, beta = p.alpha[:, k], p.beta[:, k]
            fitted = f.K_eta @ alpha + (H @ beta if q else 0.0)
            size = np.abs(f.K_eta) @ np.abs(alpha) + (np.abs(H) @ np.abs(beta) if q else 0.0) + np.abs(self.y)
            self.assertLess(np.max(np.abs(fitted - self.y) / size), 1e-12)
            if q:
                self.assertLess(np.max(np.abs(H.T @ alpha) / (np.abs(H.T) @ np.abs(alpha))), accuracy)
                self.assertLess(np.max(np.abs(L @ p.whitened[:, :, k] - H)), 1e-12 * np.max(np.abs(H)))
                np.testing.assert_allclose(r.beta_scale_matrix[:, k], np.diag(np.linalg.inv(f.A)), rtol=accuracy)

    def test_the_mode_is_the_maximum_of_the_log_posterior(self):
        for kernel, H, r in self.each_fit():
            with self.subTest(kernel=kernel, regressors=bool(H.size)):
                u = np.array([r.log_length_scale, r.log_noise_ratio])
                f = lambda v: -log_posterior(kernel, self.X, self.y, H, v)
                g = ref.gradient(f, u)
                scaled = np.abs(g) / np.sqrt(np.abs(np.diag(ref.hessian(f, u))))
                self.assertLess(np.max(scaled), 1e-3, f"gradient {g}")

    def test_node_tables_and_marginal_ends(self):
        for kernel, H, r in self.each_fit():
            np.testing.assert_allclose(r.pdf_node_vector, -np.cos(np.arange(100) * np.pi / 99), rtol=0, atol=1e-15)
            np.testing.assert_allclose(r.cdf_node_vector, -np.cos(np.arange(101) * np.pi / 100), rtol=0, atol=1e-15)
            for axis, pdf, cdf, lower, upper in (
                    (0, r.log_length_scale_pdf_vector, r.log_length_scale_cdf_vector, r.log_length_scale_lower,
                     r.log_length_scale_upper),
                    (1, r.log_noise_ratio_pdf_vector, r.log_noise_ratio_cdf_vector, r.log_noise_ratio_lower,
                     r.log_noise_ratio_upper)):
                with self.subTest(kernel=kernel, regressors=bool(H.size), axis=axis):
                    self.assertEqual((len(pdf), len(cdf)), (100, 101))
                    self.assertEqual((pdf[0], pdf[-1]), (0.0, 0.0))
                    self.assertEqual(cdf[0], 0.0)
                    self.assertAlmostEqual(cdf[-1], 1.0, delta=1e-15)
                    self.assertLess(lower, 0.0)
                    self.assertGreater(upper, 0.0)
                    # Rising, up to the wiggles of the interpolated density
                    # where it is nearly 0.
                    self.assertGreater(np.min(np.diff(cdf)), -1e-3)
                    # The pdf integrates to 1 over t in [-1, 1].
                    self.assertAlmostEqual(np.trapz(pdf, r.pdf_node_vector), 1.0, delta=1e-2)

    def test_the_log_length_scale_marginal_agrees_with_a_dense_grid(self):
        # The posterior of u on a dense grid over the marginals' ranges,
        # integrated over ln eta by Simpson's rule.
        for kernel, H, r in self.each_fit():
            if H.size:
                continue
            with self.subTest(kernel=kernel):
                u0 = r.log_length_scale + np.linspace(r.log_length_scale_lower, r.log_length_scale_upper, 121)
                u1 = r.log_noise_ratio + np.linspace(r.log_noise_ratio_lower, r.log_noise_ratio_upper, 121)
                lp = np.array([[log_posterior(kernel, self.X, self.y, H, (a, b)) for b in u1] for a in u0])
                density = np.exp(lp - lp.max())
                marginal = scipy.integrate.simpson(density, x=u1, axis=1)
                marginal /= scipy.integrate.simpson(marginal, x=u0)
                half = (r.log_length_scale_upper - r.log_length_scale_lower) / 2
                centre = (r.log_length_scale_upper + r.log_length_scale_lower) / 2
                x = r.log_length_scale + half * r.pdf_node_vector + centre
                ours = r.log_length_scale_pdf_vector / half
                expected = scipy.interpolate.CubicSpline(u0, marginal)(x)
                self.assertLess(np.max(np.abs(ours - expected)), 1e-2 * np.max(expected))

    def test_prediction_from_the_fitted_predictor(self):
        for kernel, H, r in self.each_fit():
            with self.subTest(kernel=kernel, regressors=bool(H.size)):
                self.check_prediction_from_the_fitted_predictor(kernel, H, r)

    def check_prediction_from_the_fitted_predictor(self, kernel, H, r):
        Xs = np.array([[0.5], [3.0], [6.5]])
        Hs = trend(Xs) if H.size else no_regressors()
        p = self.expect(prediction_request(kernel, self.X, Xs, Hs, r.predictor), vc.PredictBayesianGpRegressionResponse)
        K, m = len(r.weight_vector), len(Xs)
        triples = p.prediction_pdfs.reshape((3, K, m), order="F")
        q = H.shape[1] if H.size else 0
        nu = len(self.y) - q
        blob = vc.decode_bayesian_gp_predictor(r.predictor)
        n = len(self.y)
        variance_rounding = []
        for k in range(K):
            # The prediction at exp(point_k) from the blob's factors, whose
            # own accuracy the fit test checks: mean = Kx^T alpha + Hs beta;
            # with v = L^-1 kx and c = hs - W^T v (W = L^-1 H), 1 / Lambda =
            # 1 + eta - v^T v + c^T (W^T W)^-1 c.
            l, eta = math.exp(r.point_matrix[0, k]), math.exp(r.point_matrix[1, k])
            L = np.zeros((n, n))
            L[np.triu_indices(n)[::-1]] = blob.cholesky_factors[:, k]
            Kx = ref.kernel(kernel, self.X, Xs, l)
            alpha, beta, W = blob.alpha[:, k], blob.beta[:, k], blob.whitened[:, :, k]
            location = Kx.T @ alpha + (Hs @ beta if q else 0.0)
            size = np.abs(Kx.T) @ np.abs(alpha) + (np.abs(Hs) @ np.abs(beta) if q else 0.0)
            v = scipy.linalg.solve_triangular(L, Kx, lower=True)
            variance = 1.0 + eta - np.sum(v * v, axis=0)
            # The rounding of 1 / Lambda as two orders of work form it from
            # the same factors: each solve L v = kx is exact for L + dL with
            # |dL| <= n eps |L|, so |dv| <= n eps |L^-1| |L| |v| and v^T v
            # moves by up to 2 |v|^T |dv|; the sum itself rounds by n eps
            # times its terms' magnitudes; the regressor term by n eps times
            # its size times the conditioning of W^T W.
            spread = np.abs(np.linalg.inv(L)) @ (np.abs(L) @ np.abs(v))
            rounding = n * EPS * (1.0 + eta + np.sum(v * v, axis=0) + 2.0 * np.sum(np.abs(v) * spread, axis=0))
            if q:
                C = Hs - v.T @ W
                regressor_term = np.sum(C * np.linalg.solve(W.T @ W, C.T).T, axis=1)
                variance += regressor_term
                rounding += n * EPS * np.linalg.cond(W.T @ W) * np.abs(regressor_term)
            variance_rounding.append(rounding / variance)
            np.testing.assert_array_equal(triples[0, k], r.weight_vector[k])
            # A correlation exp(-a) carries the rounding of a (some hundreds
            # far from the data) as its relative error.
            self.assertTrue(np.all(np.abs(triples[1, k] - location) <= 1e-11 * size), (triples[1, k] - location, size))
            np.testing.assert_allclose(triples[2, k], np.sqrt(blob.s_squared[k] / nu * variance), rtol=1e-6)
        np.testing.assert_allclose(p.prediction_mean_vector, r.weight_vector @ triples[1, :, :], rtol=1e-14,
                                   atol=1e-14)
        # The MAP prediction at exp(point_k) (the server's exponential, as
        # math.exp takes it) with the blob's quantities gives the same location
        # and scale, for the heaviest points.
        for k in np.argsort(-np.abs(r.weight_vector))[:4]:
            theta = np.array([math.exp(r.point_matrix[0, k]), math.exp(r.point_matrix[1, k])])
            a = self.expect(vc.PredictGpRegressionMapRequest(
                blob.s_squared[k], int(kernel), np.zeros(0), theta, self.X, Xs[1:2],
                Hs[1:2] if q else Hs, blob.alpha[:, k], blob.whitened[:, :, k], blob.beta[:, k],
                blob.cholesky_factors[:, k], True), vc.PredictGpRegressionMapResponse)
            location, scale = triples[1, k, 1], triples[2, k, 1]
            # To the rounding of the sums: the products run over all new
            # points at once here and over one there.
            kx = ref.kernel(kernel, self.X, Xs[1:2], theta[0])[:, 0]
            size = np.abs(kx) @ np.abs(blob.alpha[:, k]) + (np.abs(Hs[1]) @ np.abs(blob.beta[:, k]) if q else 0.0)
            self.assertAlmostEqual(location, a.prediction_mean_vector[0], delta=1e-13 * size)
            # The scale is the square root of s^2 / nu / Lambda: half of each
            # path's relative rounding of 1 / Lambda, and both paths round;
            # 1e-13 beside it for the few roundings of the root and quotients.
            self.assertAlmostEqual(scale, np.sqrt(blob.s_squared[k] / nu) / a.prediction_pdf_matrix[0],
                                   delta=(1e-13 + variance_rounding[k][1]) * scale)

    def test_the_predictive_distribution_of_a_fit(self):
        # fit -> prediction -> distribution request, as a client chains them:
        # the triples go back unchanged, signed quadrature weights included.
        for kernel, H, r in self.each_fit():
            with self.subTest(kernel=kernel, regressors=bool(H.size)):
                Xs = np.array([[0.5], [3.0], [6.5]])
                Hs = trend(Xs) if H.size else no_regressors()
                p = self.expect(prediction_request(kernel, self.X, Xs, Hs, r.predictor),
                                vc.PredictBayesianGpRegressionResponse)
                nu = len(self.y) - (H.shape[1] if H.size else 0)
                w, location, scale = p.prediction_pdfs.reshape((3, -1, len(Xs)), order="F")
                x = 0.3
                pdf = self.expect(vc.BayesianGpPredPdfRequest(0, nu, p.prediction_pdfs, x),
                                  vc.BayesianGpPredPdfResponse).value_vector
                cdf = self.expect(vc.BayesianGpPredPdfRequest(1, nu, p.prediction_pdfs, x),
                                  vc.BayesianGpPredPdfResponse).value_vector
                np.testing.assert_allclose(pdf, np.sum(w * scipy.stats.t.pdf(x, nu, location, scale), axis=0),
                                           rtol=1e-10)
                np.testing.assert_allclose(cdf, np.sum(w * scipy.stats.t.cdf(x, nu, location, scale), axis=0),
                                           rtol=1e-10)

    def test_the_default_start_is_ln_2_and_ln_0_05(self):
        kernel = vc.CovarianceFunction.POWER1
        H, default = self.fits[kernel, False]
        given = self.expect(fit_request(kernel, self.X, self.y, H, start=[np.log(2.0), np.log(0.05), 7.0]),
                            vc.FitBayesianGpRegressionResponse)
        self.assertEqual(repr(given), repr(default))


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
        for tolerance, text in ((0.0, "0"), (-1e-3, "-0.001"), (np.nan, "nan"), (np.inf, "inf")):
            with self.subTest(tolerance=tolerance):
                self.check_refused(fit_request(kernel, X, y, H, tolerance),
                                   f"interpolation_tolerance is {text}: it must be finite and positive")
        self.check_refused(fit_request(kernel, X, y, H, start=[0.5]), "incorrect number of hyperparameters")
        self.check_refused(fit_request(kernel, X, y[:-1], H), "feature_matrix has 12 rows but target_vector has 11 entries")
        self.check_refused(fit_request(kernel, X, y, H, start=[0.5, np.nan]),
                           "hyperparameter_vector holds a value that is not finite")
        # A count that promises more than the blob holds: refused before
        # anything is allocated for it.
        huge = bytearray(blob)
        huge[8:16] = (1 << 60).to_bytes(8, "little")
        self.check_refused(prediction_request(kernel, X, Xs, trend(Xs), bytes(huge)), "serialization_error")
        # The connection still serves.
        self.expect(prediction_request(kernel, X, Xs, trend(Xs), blob), vc.PredictBayesianGpRegressionResponse)


if __name__ == "__main__":
    unittest.main()
