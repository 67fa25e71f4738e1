"""End-to-end tests of the Jeffreys-prior logistic fit: weights and Hessian
through the socket, checked against Firth's bias-reduced logistic regression
computed here with numpy (the two estimates coincide)."""

import unittest

import numpy as np

import vorn_client as vc
from server_case import ServerTestCase


def firth_estimate(X, y, iterations=50):
    """Newton iterations on the modified score X^T (y - p + h (1/2 - p)) = 0
    with the leverages h_s = a_s x_s^T A^-1 x_s, A = X^T diag(a) X."""
    positive = (y != 0).astype(float)
    w = np.zeros(X.shape[1])
    for _ in range(iterations):
        p = 1.0 / (1.0 + np.exp(-X @ w))
        a = p * (1.0 - p)
        A = X.T @ (a[:, None] * X)
        h = a * np.einsum("ij,jk,ik->i", X, np.linalg.inv(A), X)
        w = w + np.linalg.solve(A, X.T @ (positive - p + h * (0.5 - p)))
    return w


def negative_log_posterior(w, X, y):
    u = X @ w
    positive = y != 0
    p = 1.0 / (1.0 + np.exp(-u))
    a = p * (1.0 - p)
    cost = np.sum(np.logaddexp(0.0, -u[positive])) + np.sum(np.logaddexp(0.0, u[~positive]))
    return cost - 0.5 * np.linalg.slogdet(X.T @ (a[:, None] * X))[1]


def numerical_hessian(f, w, step=1e-4):
    d = len(w)
    H = np.zeros((d, d))
    E = np.eye(d) * step
    for i in range(d):
        for j in range(d):
            H[i, j] = (f(w + E[i] + E[j]) - f(w + E[i] - E[j]) - f(w - E[i] + E[j]) + f(w - E[i] - E[j])) / (
                4 * step * step)
    return H


class FitGlmMapTest(ServerTestCase):
    def fit(self, X, y):
        response = self.server.send(vc.FitGlmMapRequest(np.asarray(X, float), np.asarray(y, float)))
        self.assertIsInstance(response, vc.FitGlmMapResponse, getattr(response, "message", ""))
        return response

    def refused(self, X, y):
        response = self.server.send(vc.FitGlmMapRequest(np.asarray(X, float), np.asarray(y, float)))
        self.assertIsInstance(response, vc.ErrorResponse)
        return response.message

    def test_two_samples_of_one_feature(self):
        response = self.fit([[1.0], [1.0]], [0.0, 1.0])
        np.testing.assert_allclose(response.weight_vector, [0.0], atol=1e-12)
        self.assertEqual(response.hessian_matrix.shape, (1, 1))
        self.assertAlmostEqual(response.hessian_matrix[0, 0], 0.75, delta=1e-12)

    def test_intercept_only(self):
        for n, k, weight, hessian in ((10, 3, -0.762140, 2.38636), (7, 7, 2.708050, 0.46875)):
            with self.subTest(n=n, k=k):
                y = np.r_[np.ones(k), np.zeros(n - k)]
                response = self.fit(np.ones((n, 1)), y)
                self.assertAlmostEqual(response.weight_vector[0], weight, delta=5e-7)
                self.assertAlmostEqual(response.weight_vector[0], np.log((k + 0.5) / (n - k + 0.5)), delta=1e-6)
                self.assertAlmostEqual(response.hessian_matrix[0, 0], hessian, delta=5e-6)

    def test_general_data_agree_with_the_bias_reduced_fit(self):
        rng = np.random.RandomState(3)
        n, d = 60, 4
        X = np.c_[np.ones(n), rng.normal(size=(n, d - 1)) * np.array([1.0, 2.0, 0.5])]
        y = (rng.uniform(size=n) < 1.0 / (1.0 + np.exp(-X @ np.array([0.2, 0.8, -0.4, 1.5])))).astype(float)
        # Any nonzero target is positive.
        y[y == 1.0] = rng.choice([1.0, 2.0, -1.0], size=int(np.sum(y)))
        response = self.fit(X, y)
        w = firth_estimate(X, y)
        # The fit stops at the GLM tolerances (relative value change 1e-4).
        np.testing.assert_allclose(response.weight_vector, w, rtol=0, atol=1e-4)
        H = numerical_hessian(lambda v: negative_log_posterior(v, X, y), response.weight_vector)
        np.testing.assert_allclose(response.hessian_matrix, H, rtol=0, atol=1e-4 * np.max(np.abs(H)))
        np.testing.assert_array_equal(response.hessian_matrix, response.hessian_matrix.T)

    def test_bad_extents_are_refused_and_the_connection_kept(self):
        cases = [
            (np.ones((3, 1)), np.zeros(2), "feature_matrix has 3 rows but target_vector has 2 entries"),
            (np.ones((0, 1)), np.zeros(0), "feature_matrix has no rows: at least one sample is needed"),
            (np.ones((3, 0)), np.zeros(3), "feature_matrix has no columns: at least one feature is needed"),
            (np.ones((2, 3)), np.array([0.0, 1.0]),
             "feature_matrix has 2 rows and 3 columns: the fit needs at least as many samples as features"),
        ]
        for X, y, message in cases:
            with self.subTest(message=message):
                self.assertEqual(self.refused(X, y), message)
        self.fit([[1.0], [1.0]], [0.0, 1.0])

    def test_an_undefined_start_point_is_an_optimizer_error(self):
        # A non-finite feature, or a singular information matrix (duplicated
        # columns), leaves the posterior undefined at w = 0.
        for X in ([[1.0, np.nan], [1.0, 0.0], [1.0, 2.0]], [[1.0, 1.0], [2.0, 2.0], [0.5, 0.5]]):
            with self.subTest(X=X):
                self.assertEqual(self.refused(X, [0.0, 1.0, 1.0]), "optimizer_undefined_error")
        self.fit([[1.0], [1.0]], [0.0, 1.0])


if __name__ == "__main__":
    unittest.main()
