"""End-to-end tests of the sparse GLM fit's refusals of input it cannot fit
well: features that are not finite, a single sample, weights too large to be
represented and workspaces larger than the machine; each is answered with a
clear error and the connection keeps serving."""

import unittest

import numpy as np

import vorn_client as vc
from server_case import ServerTestCase


def regression_data(n=40, p=5, seed=3):
    rng = np.random.RandomState(seed)
    X = rng.normal(size=(n, p)) * np.array([1.0, 3.0, 0.5, 2.0, 1.0])[:p] + 1.0
    y = X[:, 0] * 1.5 - X[:, 1] * 0.4 + 2.0 + rng.normal(size=n)
    return X, y


def sparse_request(loss_link, X, y, normalize=True):
    return vc.FitGlmRequest(loss_link, vc.Regularizer.PSEUDO_ELASTIC_NET, normalize, True, X, y,
                            np.array([], dtype=float))


class SparseInputTest(ServerTestCase):
    def expect_error(self, request, message):
        response = self.server.send(request)
        self.assertIsInstance(response, vc.ErrorResponse)
        self.assertEqual(response.message, message)

    def reference_fit(self):
        X, y = regression_data()
        return self.send_expecting(vc.FitSparseGlmResponse, sparse_request(vc.LossLink.L2, X, y))

    def test_refusals_keep_the_connection_serving(self):
        reference = self.reference_fit()
        X, y = regression_data()
        labels = (X[:, 0] > 1.0).astype(float)
        cases = []
        for value in (np.nan, np.inf, -np.inf):
            bad = X.copy()
            bad[3, 2] = value
            cases.append((vc.LossLink.L2, bad, y, "feature_matrix holds a value that is not finite"))
            cases.append((vc.LossLink.MULTINOMIAL_LOGISTIC, bad, labels,
                          "feature_matrix holds a value that is not finite"))
        bad_y = y.copy()
        bad_y[0] = np.nan
        cases.append((vc.LossLink.L2, X, bad_y, "target_vector holds a value that is not finite"))
        one = "feature_matrix has 1 row: the leave-one-out criterion needs at least two samples"
        cases.append((vc.LossLink.L2, X[:1], y[:1], one))
        cases.append((vc.LossLink.MULTINOMIAL_LOGISTIC, X[:1], labels[:1], one))
        # Weights of features of order 1e-310 are of order 1e310.
        cases.append((vc.LossLink.L2, X * 1e-310, y,
                      "the fit's results are not representable in the units of the request"))
        for link, features, targets, message in cases:
            with self.subTest(message=message, link=link):
                self.expect_error(sparse_request(link, features, targets), message)
        again = self.reference_fit()
        np.testing.assert_array_equal(again.weight_matrix.values, reference.weight_matrix.values)

    def test_tiny_and_huge_normalized_features_fit_as_features_of_order_one(self):
        # Normalization removes a common scale, and a power of two changes
        # only exponents: the same fit, with weights that carry the scale.
        reference = self.reference_fit()
        X, y = regression_data()
        for scale in (2.0**-1000, 2.0**-700, 2.0**600):
            with self.subTest(scale=scale):
                response = self.send_expecting(vc.FitSparseGlmResponse, sparse_request(vc.LossLink.L2, X * scale, y))
                np.testing.assert_array_equal(response.hyperparameter_vector, reference.hyperparameter_vector)
                np.testing.assert_array_equal(response.weight_matrix.values * scale, reference.weight_matrix.values)
                np.testing.assert_array_equal(response.bias_vector, reference.bias_vector)
                self.assertEqual(response.aloocv_value, reference.aloocv_value)

    def test_a_workspace_beyond_the_machine_is_refused_before_the_fit(self):
        # 300 samples of 100 features in 300 classes: 242 kB on the wire, tens
        # of GB once every weight is on.
        rng = np.random.default_rng(0)
        X = rng.normal(size=(300, 100))
        y = np.arange(300, dtype=float)
        response = self.server.send(sparse_request(vc.LossLink.MULTINOMIAL_LOGISTIC, X, y))
        self.assertIsInstance(response, vc.ErrorResponse)
        self.assertRegex(response.message, r"^the classification fit needs about [0-9.]+ GB of memory but "
                                           r"[0-9.]+ [kMGT]?B are available$")
        self.reference_fit()


if __name__ == "__main__":
    unittest.main()
