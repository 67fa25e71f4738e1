"""End-to-end tests of the sparse GLM fit: the elastic-net hyperparameters
chosen by ALO-CV over sign regions, checked through the socket against the
optimality conditions of the normalized problem computed with numpy."""

import unittest

import numpy as np

import vorn_client as vc
from glm_reference import sparse_kkt_failures
from server_case import ServerTestCase


def regression_data(n=40, p=5, seed=3):
    rng = np.random.RandomState(seed)
    X = rng.normal(size=(n, p)) * np.array([1.0, 3.0, 0.5, 2.0, 1.0])[:p] + 1.0
    y = X[:, 0] * 1.5 - X[:, 1] * 0.4 + 2.0 + rng.normal(size=n)
    return X, y


def sparse_request(loss_link, X, y, regularizer=vc.Regularizer.PSEUDO_ELASTIC_NET, normalize=True, with_bias=True,
                   theta=(), warm_start=None):
    request = vc.FitGlmRequest(loss_link, regularizer, normalize, with_bias, X, y, np.array(theta, dtype=float))
    if warm_start is not None:
        request.warm_start = warm_start
    return request


def frozen_region_losses(X, y, alpha, beta, on, signs):
    """Exact leave-one-out squared errors of the elastic-net fit on the
    normalized design with the on features and their signs held fixed, and
    whether the full fit at (alpha, beta) lies in that sign region: the on
    weights keep their signs and every off feature satisfies |g| <= alpha^2."""
    n, p = X.shape
    centred = X - X.mean(axis=0)
    normalized = centred / np.linalg.norm(centred, axis=0)
    design = np.hstack([normalized[:, on], np.full((n, 1), 1.0 / np.sqrt(n))])
    penalty = np.concatenate([np.full(len(on), beta**2), [0.0]])
    linear = np.concatenate([alpha**2 * signs, [0.0]])

    def fit(rows):
        A = 2.0 * design[rows].T @ design[rows] + 2.0 * np.diag(penalty)
        return np.linalg.solve(A, 2.0 * design[rows].T @ y[rows] - linear)

    losses = np.empty(n)
    for i in range(n):
        w = fit(np.arange(n) != i)
        losses[i] = (design[i] @ w - y[i]) ** 2
    w = fit(np.arange(n))
    g = 2.0 * normalized.T @ (design @ w - y)
    off = np.setdiff1d(np.arange(p), on)
    inside = bool(np.all(np.sign(w[:-1]) == signs) and np.all(np.abs(g[off]) <= alpha**2))
    return losses, inside


def dense_rows(matrix):
    """The compressed-row weight matrix as a dense array."""
    out = np.zeros((matrix.rows, matrix.columns))
    for r in range(matrix.rows):
        for k in range(matrix.row_offsets[r], matrix.row_offsets[r + 1]):
            out[r, matrix.column_indices[k]] = matrix.values[k]
    return out


class SparseServerTest(ServerTestCase):
    def fit(self, request):
        return self.send_expecting(vc.FitSparseGlmResponse, request)


class SparseRegressionTest(SparseServerTest):
    def test_kkt_conditions_hold_on_the_normalized_design(self):
        X, y = regression_data()
        n, p = X.shape
        response = self.fit(sparse_request(vc.LossLink.L2, X, y))
        alpha, beta = response.hyperparameter_vector
        weights = dense_rows(response.weight_matrix)
        self.assertEqual(weights.shape, (1, p))
        u = X @ weights[0] + response.bias_vector[0]
        # The normalizer centres each column and divides it by its norm.
        centred = X - X.mean(axis=0)
        norms = np.linalg.norm(centred, axis=0)
        normalized = centred / norms
        w = weights[0] * norms
        g = 2.0 * normalized.T @ (u - y)
        for j in range(p):
            if w[j] != 0.0:
                self.assertAlmostEqual(g[j] + alpha**2 * np.sign(w[j]) + 2.0 * beta**2 * w[j], 0.0, delta=1e-5)
            else:
                self.assertLessEqual(abs(g[j]), alpha**2 * (1 + 1e-4) + 1e-9)
        # The intercept is free.
        self.assertAlmostEqual(np.sum(u - y), 0.0, delta=1e-6)
        self.assertEqual(response.aloocv_loss_vector.shape, (n,))
        self.assertAlmostEqual(response.aloocv_value, np.mean(response.aloocv_loss_vector), delta=1e-12)
        self.assertIsInstance(response.warm_start, np.ndarray)
        self.assertEqual(response.warm_start.shape, (0,))

    def test_alo_losses_equal_exact_leave_one_out_with_the_active_set_frozen(self):
        X, y = regression_data()
        n, p = X.shape
        response = self.fit(sparse_request(vc.LossLink.L2, X, y))
        alpha, beta = response.hyperparameter_vector
        weights = dense_rows(response.weight_matrix)[0]
        on = np.flatnonzero(weights)
        exact, _ = frozen_region_losses(X, y, alpha, beta, on, np.sign(weights[on]))
        for i in range(n):
            self.assertAlmostEqual(response.aloocv_loss_vector[i], exact[i], delta=1e-6 * (1.0 + exact[i]))

    def test_nearby_hyperparameters_in_the_same_region_are_no_better(self):
        X, y = regression_data()
        response = self.fit(sparse_request(vc.LossLink.L2, X, y))
        theta = np.abs(response.hyperparameter_vector)
        weights = dense_rows(response.weight_matrix)[0]
        on = np.flatnonzero(weights)
        signs = np.sign(weights[on])
        best = np.mean(frozen_region_losses(X, y, theta[0], theta[1], on, signs)[0])
        self.assertAlmostEqual(best, response.aloocv_value, delta=1e-9 * best)
        compared = 0
        for step in (1e-3, 1e-2):
            for angle in np.linspace(0.0, 2.0 * np.pi, 16, endpoint=False):
                alpha, beta = theta + step * (1.0 + theta) * np.array([np.cos(angle), np.sin(angle)])
                losses, inside = frozen_region_losses(X, y, alpha, beta, on, signs)
                if not inside:
                    continue
                compared += 1
                self.assertGreaterEqual(np.mean(losses), best * (1.0 - 1e-9), msg=(alpha, beta))
        self.assertGreater(compared, 0)

    def test_weights_agree_with_sklearn_elastic_net_at_the_mapped_penalties(self):
        from sklearn.linear_model import ElasticNet

        X, y = regression_data()
        n, p = X.shape
        response = self.fit(sparse_request(vc.LossLink.L2, X, y))
        alpha, beta = response.hyperparameter_vector
        centred = X - X.mean(axis=0)
        norms = np.linalg.norm(centred, axis=0)
        normalized = centred / norms
        # sum (u - y)^2 + alpha^2 |w|_1 + beta^2 |w|^2, divided by 2n, is
        # sklearn's objective with a l1 = alpha^2 / 2n and a (1 - l1) = beta^2 / n.
        l1_part, l2_part = alpha**2 / (2 * n), beta**2 / n
        strength = l1_part + l2_part
        model = ElasticNet(alpha=strength, l1_ratio=l1_part / strength, fit_intercept=True, tol=1e-14,
                           max_iter=1000000)
        model.fit(normalized, y)
        w = dense_rows(response.weight_matrix)[0] * norms
        np.testing.assert_allclose(w, model.coef_, rtol=0, atol=1e-6 * max(1.0, np.max(np.abs(w))))

    def test_hyperparameters_and_warm_starts_change_nothing(self):
        X, y = regression_data()
        plain = self.fit(sparse_request(vc.LossLink.L2, X, y))
        for extra in ({"theta": (0.5, 0.5)},
                      {"warm_start": vc.SparseVector(np.array([1.0]), np.array([0], dtype=np.int64))},
                      {"warm_start": np.array([1.0, 2.0])}):
            with self.subTest(**{k: str(v) for k, v in extra.items()}):
                other = self.fit(sparse_request(vc.LossLink.L2, X, y, **extra))
                np.testing.assert_array_equal(other.hyperparameter_vector, plain.hyperparameter_vector)
                np.testing.assert_array_equal(other.aloocv_loss_vector, plain.aloocv_loss_vector)
                np.testing.assert_array_equal(other.bias_vector, plain.bias_vector)

    def test_targets_orthogonal_to_every_feature_give_an_empty_matrix(self):
        X, _ = regression_data()
        n, p = X.shape
        centred = X - X.mean(axis=0)
        q, _ = np.linalg.qr(np.hstack([np.ones((n, 1)), centred]))
        rng = np.random.RandomState(5)
        y = rng.normal(size=n)
        y -= q @ (q.T @ y)
        y += 3.0
        response = self.fit(sparse_request(vc.LossLink.L2, X, y))
        self.assertEqual(response.weight_matrix.rows, 1)
        self.assertEqual(len(response.weight_matrix.values), 0)
        self.assertAlmostEqual(response.bias_vector[0], np.mean(y), delta=1e-9)

    def test_regularizer_1_is_refused(self):
        X, y = regression_data()
        response = self.server.send(sparse_request(vc.LossLink.L2, X, y, regularizer=vc.Regularizer.RESERVED_SPARSE))
        self.assertIsInstance(response, vc.ErrorResponse)
        self.assertEqual(response.message, "invalid regularizer")


class SparseRegressionWithoutBiasTest(SparseServerTest):
    """Without a bias no weight is on in the first region: the fit starts
    from a region with no predictor row at all."""

    def check(self, X, y):
        for normalize in (True, False):
            for theta in ((), (0.3, 0.2)):
                with self.subTest(normalize=normalize, theta=theta):
                    response = self.fit(sparse_request(vc.LossLink.L2, X, y, normalize=normalize, with_bias=False,
                                                       theta=theta))
                    self.assertEqual(sparse_kkt_failures(X, y, 0, normalize, False, response), [])
                    self.assertEqual(response.aloocv_loss_vector.shape, (len(y),))
                    self.assertTrue(np.all(np.isfinite(response.aloocv_loss_vector)))

    def test_a_few_informative_features(self):
        rng = np.random.default_rng(0)
        X = rng.normal(size=(60, 5))
        y = X @ np.array([1.5, 0, 0, -2.0, 0.5]) + 0.1 * rng.normal(size=60)
        self.check(X, y)

    def test_columns_with_offsets(self):
        # Raw columns far from centred: without normalization the fit has no
        # intercept to take the offsets up, and the weights must.
        rng = np.random.default_rng(4)
        X = rng.normal(size=(80, 8)) * np.linspace(0.5, 4.0, 8) + np.linspace(-30.0, 50.0, 8)
        y = X[:, 1] * 0.7 - X[:, 5] * 0.2 + 3.0 + rng.normal(size=80)
        self.check(X, y)


class SparseClassificationTest(SparseServerTest):
    def data(self, seed):
        rng = np.random.RandomState(seed)
        n = 45
        classes = rng.randint(0, 3, size=n)
        centres = np.array([[2.0, 0.0, 0.0], [-1.0, 2.0, 0.0], [0.0, -2.0, 0.0]])
        X = centres[classes] + rng.normal(size=(n, 3))
        return X, classes.astype(float)

    def check_response(self, response, rows, n, baseline):
        self.assertEqual(response.weight_matrix.rows, rows)
        self.assertEqual(response.weight_matrix.columns, 3)
        self.assertEqual(response.bias_vector.shape, (rows,))
        self.assertEqual(response.aloocv_loss_vector.shape, (n,))
        self.assertAlmostEqual(response.aloocv_value, np.mean(response.aloocv_loss_vector), delta=1e-12)
        if baseline:
            # The reference class keeps predictor 0.
            self.assertEqual(response.weight_matrix.row_offsets[2], response.weight_matrix.row_offsets[3])
            self.assertEqual(response.bias_vector[2], 0.0)

    def check_kkt(self, response, X, y, baseline):
        """The optimality conditions of the softmax loss plus the elastic net on
        the normalized design at the returned hyperparameters: on weights
        g + alpha^2 sign(w) + 2 beta^2 w = 0, off weights |g| <= alpha^2, free
        biases g = 0, with g = X~^T (p - Y) the gradient of the total loss."""
        alpha, beta = response.hyperparameter_vector
        W = dense_rows(response.weight_matrix)
        eta = X @ W.T + response.bias_vector
        eta -= eta.max(axis=1, keepdims=True)
        prob = np.exp(eta) / np.exp(eta).sum(axis=1, keepdims=True)
        Y = np.eye(3)[y.astype(int)]
        centred = X - X.mean(axis=0)
        norms = np.linalg.norm(centred, axis=0)
        g = (centred / norms).T @ (prob - Y)
        w = W * norms
        # The rows that carry weights: all three, or the two beside the
        # reference class; the last bias is fixed in both layouts.
        rows = 2 if baseline else 3
        for c in range(rows):
            for j in range(X.shape[1]):
                if w[c, j] != 0.0:
                    self.assertAlmostEqual(g[j, c] + alpha**2 * np.sign(w[c, j]) + 2.0 * beta**2 * w[c, j], 0.0,
                                           delta=1e-5, msg=(c, j))
                else:
                    # The off constraint alpha^2 - |g| >= 0 holds to the
                    # optimizer's absolute constraint tolerance, which is
                    # coarser than the relative bound when alpha is small.
                    self.assertLessEqual(abs(g[j, c]), alpha**2 * (1 + 1e-4) + 1e-5, msg=(c, j))
        for c in range(2):
            self.assertAlmostEqual(np.sum(prob[:, c] - Y[:, c]), 0.0, delta=1e-6)

    def check_samples(self, cases):
        for seed, link in cases:
            with self.subTest(seed=seed, link=link):
                X, y = self.data(seed)
                baseline = link == vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE
                response = self.fit(sparse_request(link, X, y))
                self.check_response(response, 3, len(y), baseline)
                self.check_kkt(response, X, y, baseline)

    def test_baseline_link(self):
        X, y = self.data(11)
        response = self.fit(sparse_request(vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE, X, y))
        self.check_response(response, 3, len(y), True)
        self.check_kkt(response, X, y, True)

    def test_multinomial_link(self):
        X, y = self.data(1)
        response = self.fit(sparse_request(vc.LossLink.MULTINOMIAL_LOGISTIC, X, y))
        self.check_response(response, 3, len(y), False)
        self.check_kkt(response, X, y, False)

    def test_classification_on_other_samples(self):
        # These samples once ended at infeasible points of the constrained
        # hyperparameter optimization or of its subproblems ('qcqp solver
        # failed', 'unsuccessful termination', 'failed to terminate'); seed 26
        # met a quadratic subproblem at a degenerate vertex.
        self.check_samples(((2, vc.LossLink.MULTINOMIAL_LOGISTIC), (3, vc.LossLink.MULTINOMIAL_LOGISTIC),
                            (11, vc.LossLink.MULTINOMIAL_LOGISTIC), (26, vc.LossLink.MULTINOMIAL_LOGISTIC),
                            (1, vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE),
                            (2, vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE),
                            (3, vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE)))


if __name__ == "__main__":
    unittest.main()
