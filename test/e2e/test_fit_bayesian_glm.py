"""End-to-end tests of Bayesian linear regression with the ridge strength
integrated out, checked against an independent scipy integration over the
ridge strength lambda with the fit's measure: uniform in t = -ln(1 - r),
r(lambda) the mean shrinkage factor of ridge regression."""

import functools
import unittest

import numpy as np
from scipy import integrate, optimize
from sklearn import datasets

import vorn_client as vc
from server_case import ServerTestCase


def reference_fit(X, y):
    """Posterior mean and covariance of w and the posterior mean of the noise
    variance, averaged over lambda with weight exp(L(lambda)) dt."""
    n, p = X.shape
    U, s, _ = np.linalg.svd(X.T, full_matrices=False)
    z = U.T @ (X.T @ y)
    yy = y @ y
    f = 1.0 - np.sum(z * z / yy / s**2)

    def rate(lam):
        return np.mean(s**2 / (s**2 + lam**2))

    # Every integral below asks for lambda at many of the same nodes.
    @functools.lru_cache(maxsize=None)
    def lam_of(t):
        target = -np.expm1(-t)
        hi = s[0]
        while rate(hi) > target:
            hi *= 2.0
        lo = s[0]
        while rate(lo) < target:
            lo /= 2.0
        return optimize.brentq(lambda lam: rate(lam) - target, lo, hi, xtol=1e-14, rtol=1e-14)

    def log_weight(t):
        lam = lam_of(t)
        g = 1.0 - np.sum(z * z / yy / (s**2 + lam**2))
        return p * np.log(lam) - 0.5 * np.sum(np.log(s**2 + lam**2)) - 0.5 * n * (np.log(g) - np.log(f))

    ts = np.linspace(1e-3, 36.0, 4000)
    peak = ts[np.argmax([log_weight(t) for t in ts])]
    shift = log_weight(peak)

    def moments(t):
        lam = lam_of(t)
        q = lam**2
        m = z / (s**2 + q)
        sigma2 = (yy - np.sum(z * z / (s**2 + q))) / (n - 2)
        second = np.outer(m, m) + np.diag(sigma2 / (s**2 + q))
        return m, sigma2, second

    def integral(component):
        f_t = lambda t: np.exp(log_weight(t) - shift) * component(t)
        points = [peak]
        # Nodes with exp(-t) below 2^-52 contribute nothing.
        return integrate.quad(f_t, 0.0, 52 * np.log(2.0), points=points, limit=400, epsabs=0, epsrel=1e-10)[0]

    Z = integral(lambda t: 1.0)
    m = np.array([integral(lambda t, i=i: moments(t)[0][i]) for i in range(p)]) / Z
    sigma2 = integral(lambda t: moments(t)[1]) / Z
    # The second moments are symmetric: the lower triangle, mirrored.
    M = np.zeros((p, p))
    for i in range(p):
        for k in range(i + 1):
            M[i, k] = M[k, i] = integral(lambda t, i=i, k=k: moments(t)[2][i, k]) / Z
    C = U @ (M - np.outer(m, m)) @ U.T
    return U @ m, C, sigma2


def regression_data(n, p, seed):
    rng = np.random.RandomState(seed)
    X = rng.normal(size=(n, p))
    w = rng.normal(size=p) / np.sqrt(p)
    return X, X @ w + 0.5 * rng.normal(size=n)


class FitBayesianGlmTest(ServerTestCase):
    def assert_agrees(self, response, reference, rtol=1e-4):
        # The fit solves for lambda to a relative residual of 1e-6 in r,
        # which moves its results by some 1e-5 relative; the weights are
        # compared on the scale of their posterior spread.
        w, C, sigma2 = reference
        spread = np.sqrt(np.diag(C))
        self.assertLess(np.max(np.abs(response.weight_vector - w) / spread), 10 * rtol)
        np.testing.assert_allclose(response.covariance_matrix, C, rtol=0, atol=10 * rtol * np.max(np.abs(C)))
        self.assertAlmostEqual(response.noise_variance / sigma2, 1.0, delta=rtol)
        np.testing.assert_array_equal(response.covariance_matrix, response.covariance_matrix.T)

    def send(self, X, y):
        return self.server.send(vc.FitBayesianGlmRequest(np.asarray(X, float), np.asarray(y, float)))

    def fit(self, X, y):
        response = self.send(X, y)
        self.assertIsInstance(response, vc.FitBayesianGlmResponse, getattr(response, "message", ""))
        return response

    def refused(self, X, y):
        response = self.send(X, y)
        self.assertIsInstance(response, vc.ErrorResponse)
        return response.message

    def test_agrees_with_an_independent_integration(self):
        X, y = regression_data(30, 3, 1)
        self.assert_agrees(self.fit(X, y), reference_fit(X, y))

    def test_one_feature_gives_a_one_by_one_covariance(self):
        X, y = regression_data(12, 1, 2)
        response = self.fit(X, y)
        self.assertEqual(response.covariance_matrix.shape, (1, 1))
        # With one feature the weight of lambda falls only like exp(-t/2):
        # past t of about 14, where 1 - r is below the solver's tolerance,
        # every node gets about the same lambda, which moves the results by
        # some 0.2%.
        self.assert_agrees(response, reference_fit(X, y), rtol=1e-3)

    def test_many_features_give_finite_results(self):
        X, y = regression_data(10000, 400, 3)
        response = self.fit(X, y)
        self.assertTrue(np.all(np.isfinite(response.weight_vector)))
        self.assertTrue(np.all(np.isfinite(response.covariance_matrix)))
        self.assertTrue(np.isfinite(response.noise_variance))
        # Little shrinkage with so many samples: close to least squares, and
        # the noise variance close to the one of the data.
        least_squares = np.linalg.lstsq(X, y, rcond=None)[0]
        np.testing.assert_allclose(response.weight_vector, least_squares, atol=0.02)
        self.assertAlmostEqual(response.noise_variance, 0.25, delta=0.02)

    def test_raw_columns_with_a_ones_column_agree_with_the_integral(self):
        # The columns as measured, beside a column of ones: singular values
        # over several decades, whose recovery-rate solve must stay at
        # positive lambda. Whole data sets and their first 80%.
        diabetes = datasets.load_diabetes(return_X_y=True, scaled=False)
        linnerud = datasets.load_linnerud()
        sets = {
            "diabetes": diabetes,
            "linnerud": (linnerud.data, linnerud.target[:, 0]),
            "friedman2": datasets.make_friedman2(200, noise=1, random_state=0),
            "friedman3": datasets.make_friedman3(200, noise=0.1, random_state=0),
        }
        for name, (X, y) in sets.items():
            n = len(y)
            design = np.c_[np.ones(n), X]
            for part in (n, int(0.8 * n)):
                with self.subTest(data=name, samples=part):
                    A, b = design[:part], y[:part]
                    response = self.fit(A, b)
                    reference = reference_fit(A, b)
                    self.assert_agrees(response, reference)
                    # The solve's relative residual of 1e-6 in r moves the
                    # mean by some 1e-5 of its spread: 1e-4 holds with room.
                    spread = np.sqrt(np.diag(reference[1]))
                    self.assertLess(np.max(np.abs(response.weight_vector - reference[0]) / spread), 1e-4)

    def test_dependent_columns_are_refused_as_such(self):
        X, y = regression_data(20, 3, 4)
        duplicated = X.copy()
        duplicated[:, 2] = duplicated[:, 0]
        zero = X.copy()
        zero[:, 1] = 0.0
        for name, design in [("duplicated", duplicated), ("zero", zero)]:
            with self.subTest(column=name):
                self.assertEqual(self.refused(design, y),
                                 "feature_matrix has linearly dependent columns (a duplicated or zero column?): "
                                 "the fit needs linearly independent features")

    def test_bad_requests_are_refused_and_the_connection_kept(self):
        X, y = regression_data(5, 2, 5)
        cases = [
            (X, y[:4], "feature_matrix has 5 rows but target_vector has 4 entries"),
            (np.ones((0, 2)), np.zeros(0), "feature_matrix has no rows: at least one sample is needed"),
            (np.ones((5, 0)), y, "feature_matrix has no columns: at least one feature is needed"),
            (np.ones((3, 3)), y[:3], "feature_matrix has 3 rows and 3 columns: the fit needs more samples than features"),
            (np.ones((2, 4)), y[:2], "feature_matrix has 2 rows and 4 columns: the fit needs more samples than features"),
        ]
        for X_, y_, message in cases:
            with self.subTest(message=message):
                self.assertEqual(self.refused(X_, y_), message)
        X_nan = X.copy()
        X_nan[1, 1] = np.inf
        self.assertIn("singular value decomposition", self.refused(X_nan, y))
        # Two samples leave no degree of freedom for the noise variance.
        self.assertIn("not finite", self.refused(X[:2, :1], y[:2]))
        self.fit(X, y)


if __name__ == "__main__":
    unittest.main()
