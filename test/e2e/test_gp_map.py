"""End-to-end tests of the Gaussian-process MAP fit and prediction through the
socket, checked against numpy and scipy computations written from the model's
formulas (gp_reference)."""

import os
import tempfile
import unittest

import numpy as np
import scipy.stats

import gp_reference as ref
import vorn_client as vc

KERNELS = (vc.CovarianceFunction.RBF, vc.CovarianceFunction.POWER1)


def assert_close(test, actual, expected, rtol, what):
    """Norm-wise relative agreement: max |actual - expected| <= rtol max(1, max |expected|)."""
    actual = np.asarray(actual, dtype=float)
    expected = np.asarray(expected, dtype=float)
    test.assertEqual(actual.shape, expected.shape, what)
    if expected.size == 0:
        return
    scale = max(np.max(np.abs(expected)), 1.0)
    error = np.max(np.abs(actual - expected)) / scale
    test.assertLessEqual(error, rtol, f"{what}: relative error {error:.3g}\n{actual}\n{expected}")


def training_data():
    """15 points on a line whose MAP fits are interior for both kernels, with
    and without regressors, with and without the log-Jacobian."""
    rng = np.random.RandomState(0)
    n = 15
    X = np.sort(rng.uniform(0, 6, size=(n, 1)), axis=0)
    y = np.sin(2.0 * X[:, 0]) + 0.3 * X[:, 0] + 0.4 * rng.normal(size=n)
    return X, y


def trend(X):
    return np.column_stack([np.ones(len(X)), X[:, 0]])


def no_regressors():
    return np.zeros((0, 0))


def fit_request(kernel, X, y, H, log_posterior, theta=()):
    return vc.FitGpRegressionMapRequest(int(kernel), np.zeros(0), X, H, y, np.array(theta, dtype=float), log_posterior)


def prediction_request(fit, kernel, X, Xs, Hs, compute_pdf, theta=None):
    theta = np.array([fit.length_scale, fit.noise_ratio] if theta is None else theta, dtype=float)
    return vc.PredictGpRegressionMapRequest(fit.s_squared, int(kernel), np.zeros(0), theta, X, Xs, Hs, fit.alpha_vector,
                                            fit.whitened_regressor_matrix, fit.beta_vector, fit.cholesky_factor,
                                            compute_pdf)


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stdout = tempfile.TemporaryFile()
        cls.server = vc.VornServer(stdout=cls.stdout).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.stdout.close()

    def fit(self, request):
        response = self.server.send(request)
        self.assertIsInstance(response, vc.FitGpRegressionMapResponse, getattr(response, "message", ""))
        return response

    def predict(self, request):
        response = self.server.send(request)
        self.assertIsInstance(response, vc.PredictGpRegressionMapResponse, getattr(response, "message", ""))
        return response

    def check_refused(self, request, message):
        response = self.server.send(request)
        self.assertIsInstance(response, vc.ErrorResponse)
        self.assertEqual(response.message, message)


class FitTest(ServerTest):
    def test_the_fit_is_the_optimum_of_the_marginal_posterior(self):
        X, y = training_data()
        for kernel in KERNELS:
            for H in (no_regressors(), trend(X)):
                for log_posterior in (False, True):
                    with self.subTest(kernel=kernel, regressors=H.shape[1] if H.size else 0, log=log_posterior):
                        r = self.fit(fit_request(kernel, X, y, H, log_posterior))
                        theta = np.array([r.length_scale, r.noise_ratio])
                        u = np.log(theta)
                        f = ref.objective(kernel, X, y, H, log_posterior)
                        # A vanishing gradient in log coordinates, measured as
                        # the optimizer does: scaled by the Hessian diagonal.
                        g = ref.gradient(f, u)
                        h_log = ref.hessian(f, u)
                        scaled = np.abs(g) / np.sqrt(np.abs(np.diag(h_log)))
                        self.assertLess(np.max(scaled), 1e-3, f"gradient {g}")
                        # The Hessian: in (ln l, ln eta) with the switch on, of
                        # F in (l, eta) with it off.
                        if log_posterior:
                            expected = h_log
                        else:
                            expected = ref.hessian(lambda t: ref.Fit(kernel, X, y, H, t).value(), theta,
                                                   h=1e-4 * np.min(theta))
                        assert_close(self, r.hessian_matrix, expected, 1e-5, "Hessian")
                        # The fitted quantities at that point.
                        m = ref.Fit(kernel, X, y, H, theta)
                        assert_close(self, r.cholesky_factor, m.packed_cholesky(), 1e-10, "Cholesky factor")
                        assert_close(self, r.alpha_vector, m.alpha, 1e-10, "alpha")
                        assert_close(self, r.beta_vector, m.beta, 1e-10, "beta")
                        assert_close(self, r.whitened_regressor_matrix, m.whitened, 1e-10, "whitened regressors")
                        self.assertAlmostEqual(r.s_squared / m.s_squared, 1.0, delta=1e-10)

    def test_each_fit_writes_one_value_line(self):
        X, y = training_data()
        before = self.value_lines()
        r = self.fit(fit_request(vc.CovarianceFunction.RBF, X, y, trend(X), True))
        lines = self.value_lines()[len(before):]
        self.assertEqual(len(lines), 1, lines)
        u = np.log([r.length_scale, r.noise_ratio])
        value = ref.objective(vc.CovarianceFunction.RBF, X, y, trend(X), True)(u)
        self.assertAlmostEqual(float(lines[0].split("=")[1]), value, delta=1e-5 * max(1.0, abs(value)))

    def value_lines(self):
        self.stdout.seek(0)
        return [line for line in self.stdout.read().decode().splitlines() if line.startswith("value0 = ")]

    def test_start_point_and_default_start(self):
        X, y = training_data()
        default = self.fit(fit_request(vc.CovarianceFunction.POWER1, X, y, no_regressors(), True))
        given = self.fit(fit_request(vc.CovarianceFunction.POWER1, X, y, no_regressors(), True, [2.0, 0.05, 99.0]))
        self.assertEqual(repr(default), repr(given))

    def test_kernel_bytes_other_than_zero_select_the_exponential_kernel(self):
        X, y = training_data()
        answers = [self.fit(fit_request(kernel, X, y, trend(X), True)) for kernel in (1, 2, 255)]
        for a in answers[1:]:
            self.assertEqual(repr(a), repr(answers[0]))
        rbf = self.fit(fit_request(0, X, y, trend(X), True))
        self.assertNotEqual(rbf.length_scale, answers[0].length_scale)

    def test_no_regressors_give_empty_coefficients(self):
        X, y = training_data()
        r = self.fit(fit_request(vc.CovarianceFunction.RBF, X, y, np.zeros((15, 0)), False))
        self.assertEqual(r.beta_vector.shape, (0,))
        self.assertEqual(r.whitened_regressor_matrix.shape, (15, 0))


class PredictionTest(ServerTest):
    def check_prediction(self, kernel, H, Xs, compute_pdf=True):
        X, y = training_data()
        fit = self.fit(fit_request(kernel, X, y, H, True))
        Hs = trend(Xs) if H.size else no_regressors()
        p = self.predict(prediction_request(fit, kernel, X, Xs, Hs, compute_pdf))
        theta = (fit.length_scale, fit.noise_ratio)
        Kx = ref.kernel(kernel, X, Xs, fit.length_scale)
        mean = Kx.T @ fit.alpha_vector + (Hs @ fit.beta_vector if H.size else 0.0)
        assert_close(self, p.prediction_mean_vector, mean, 1e-10, "mean")
        if not compute_pdf:
            self.assertEqual(p.pdf_log_normalizer, 0.0)
            self.assertEqual(p.prediction_pdf_matrix.shape, (0,))
            return
        m = len(Xs)
        self.assertEqual(p.prediction_pdf_matrix.shape, (m * (m + 1) // 2,))
        self.assertTrue(np.isfinite(p.pdf_log_normalizer))
        factor = np.zeros((m, m))
        k = 0
        for j in range(m):
            factor[j:, j] = p.prediction_pdf_matrix[k:k + m - j]
            k += m - j
        precision = factor @ factor.T
        expected_precision = ref.predictive_precision(kernel, X, H, Xs, Hs, theta)
        assert_close(self, precision / np.max(np.abs(expected_precision)),
                     expected_precision / np.max(np.abs(expected_precision)), 1e-7, "precision")
        self.assert_precision_within_its_rounding(kernel, X, Xs, theta, precision, expected_precision)
        nu = len(X) - (H.shape[1] if H.size else 0)
        rng = np.random.RandomState(m)
        scale = np.linalg.inv(precision) * fit.s_squared / nu
        for r in (np.zeros(m), 0.1 * rng.normal(size=m), rng.normal(size=m)):
            ours = -p.pdf_log_normalizer - 0.5 * (m + nu) * np.log(fit.s_squared + r @ precision @ r)
            truth = scipy.stats.multivariate_t(loc=np.zeros(m), shape=scale, df=nu).logpdf(r)
            self.assertAlmostEqual(ours, truth, delta=1e-7 * max(1.0, abs(truth)))

    def assert_precision_within_its_rounding(self, kernel, X, Xs, theta, precision, expected):
        """S22 = Kxx - (L^-1 Kx)^T (L^-1 Kx) is formed with an error of some
        eps (|Kxx| + cond(L) |L^-1 Kx|^2) (2-norms), which the inverse
        amplifies by cond(Sigma) relative to |Sigma| = 1 / lambda_min(Lambda):
        both the server's precision and the reference's are within
        sqrt(n + m) eps cond(Sigma) rho of the truth, normwise, with
        rho = (|Kxx| + cond(L) |L^-1 Kx|^2) / |Sigma| (rounding grows as
        the square root of the terms summed)."""
        l, eta = theta
        n, m = len(X), len(Xs)
        L = np.linalg.cholesky(ref.kernel(kernel, X, X, l) + eta * np.eye(n))
        kx = np.linalg.solve(L, ref.kernel(kernel, X, Xs, l))
        kxx = ref.kernel(kernel, Xs, Xs, l) + eta * np.eye(m)
        sigma_norm = 1.0 / np.min(np.linalg.eigvalsh(expected))
        rho = (np.linalg.norm(kxx, 2) + np.linalg.cond(L) * np.linalg.norm(kx, 2) ** 2) / sigma_norm
        bound = 2 * np.sqrt(n + m) * np.finfo(float).eps * np.linalg.cond(expected) * rho
        error = np.linalg.norm(precision - expected, 2) / np.linalg.norm(expected, 2)
        self.assertLessEqual(error, bound, f"cond(Sigma) {np.linalg.cond(expected):.3g}, rho {rho:.3g}")

    def test_mean_and_density(self):
        Xs = np.array([[0.3], [2.2], [4.9], [5.5], [7.0]])
        X, _ = training_data()
        for kernel in KERNELS:
            for H in (no_regressors(), trend(X)):
                with self.subTest(kernel=kernel, regressors=bool(H.size)):
                    self.check_prediction(kernel, H, Xs)

    def test_one_new_point_and_no_density(self):
        X, _ = training_data()
        self.check_prediction(vc.CovarianceFunction.RBF, trend(X), np.array([[1.7]]))
        self.check_prediction(vc.CovarianceFunction.POWER1, no_regressors(), np.array([[1.7], [2.0]]), compute_pdf=False)

    def test_four_hundred_new_points_have_a_finite_normalizer(self):
        X, _ = training_data()
        Xs = np.linspace(-0.5, 6.5, 400)[:, None]
        self.check_prediction(vc.CovarianceFunction.POWER1, no_regressors(), Xs)
        self.check_prediction(vc.CovarianceFunction.POWER1, trend(X), Xs)


class FailureTest(ServerTest):
    def test_refused_requests(self):
        X, y = training_data()
        H = trend(X)
        fit = self.fit(fit_request(vc.CovarianceFunction.RBF, X, y, H, True))
        Xs = np.array([[1.0], [2.0]])
        cases = [
            (fit_request(0, X, y, H, True, [1.0]), "incorrect number of hyperparameters"),
            (fit_request(0, X, y[:-1], H, True), "feature_matrix has 15 rows but target_vector has 14 entries"),
            (fit_request(0, X, y, H[:-1], True), "feature_matrix has 15 rows but regressor_matrix has 14 rows"),
            (fit_request(0, X, np.where(np.arange(15) == 3, np.nan, y), H, True),
             "target_vector holds a value that is not finite"),
            (fit_request(0, np.where(X > 5, np.inf, X), y, H, True), "feature_matrix holds a value that is not finite"),
            (fit_request(0, X, y, H, True, [1.0, -0.1]), "hyperparameter_vector holds the noise ratio -0.1: it must be positive"),
            (fit_request(0, X, y, H, True, [0.0, 0.1]), "hyperparameter_vector holds the length scale 0: it must be positive"),
            (prediction_request(fit, 0, X, Xs, trend(Xs), True, [1.0]), "incorrect number of hyperparameters"),
            (prediction_request(fit, 0, X, Xs, no_regressors(), True),
             "prediction_regressor_matrix is 0 x 0 but beta_vector with prediction_feature_matrix needs 2 x 2"),
            (prediction_request(fit, 0, X, Xs, trend(Xs)[:1], True),
             "prediction_regressor_matrix is 1 x 2 but beta_vector with prediction_feature_matrix needs 2 x 2"),
            (prediction_request(fit, 0, X[:-1], Xs, trend(Xs), True),
             "feature_matrix has 14 rows but alpha_vector has 15 entries"),
            (prediction_request(fit, 0, X, np.column_stack([Xs, Xs]), trend(Xs), True),
             "prediction_feature_matrix has 2 columns but feature_matrix has 1 column"),
            (prediction_request(fit, 0, X, Xs * np.nan, trend(Xs), True),
             "prediction_feature_matrix holds a value that is not finite"),
        ]
        for request, message in cases:
            with self.subTest(message=message):
                self.check_refused(request, message)
        # The connection still serves.
        self.predict(prediction_request(fit, 0, X, Xs, trend(Xs), True))

    def test_eta_zero_at_training_points(self):
        # The fields of a fit without noise (the factor is that of K itself):
        # new points on the training points have no conditional variance left.
        X, y = training_data()
        kernel = vc.CovarianceFunction.POWER1
        m = ref.Fit(kernel, X, y, no_regressors(), (1.0, 0.0))
        fit = vc.FitGpRegressionMapResponse(1.0, 0.0, m.s_squared, np.eye(2), m.alpha, np.zeros((15, 0)), np.zeros(0),
                                            m.packed_cholesky())
        self.check_refused(prediction_request(fit, kernel, X, X, no_regressors(), True), "g22 is not invertible")
        # Without the density the mean interpolates the targets.
        p = self.predict(prediction_request(fit, kernel, X, X, no_regressors(), False))
        assert_close(self, p.prediction_mean_vector, y, 1e-9, "interpolated targets")


if __name__ == "__main__":
    unittest.main()
