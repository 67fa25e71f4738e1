"""End-to-end tests of the dense GLM fit: ridge regression and multinomial
classification through the socket, checked against numpy and scipy
computations written from the model's formulas (glm_reference)."""

import os
import unittest

import numpy as np

import glm_reference as ref
import vorn_client as vc
from server_case import ServerTestCase

NORMALIZATIONS = [(True, True), (False, True), (True, False), (False, False)]


def assert_close(test, actual, expected, rtol, what):
    """Norm-wise relative agreement: max |actual - expected| <= rtol max |expected|."""
    actual = np.asarray(actual, dtype=float)
    expected = np.asarray(expected, dtype=float)
    test.assertEqual(actual.shape, expected.shape, what)
    scale = max(np.max(np.abs(expected)), np.finfo(float).tiny)
    error = np.max(np.abs(actual - expected)) / scale
    test.assertLessEqual(error, rtol, f"{what}: relative error {error:.3g}\n{actual}\n{expected}")


def regression_data():
    rng = np.random.RandomState(7)
    n, p = 20, 4
    # Columns of very different scales and offsets, so that normalization
    # changes the fit.
    X = rng.normal(size=(n, p)) * np.array([1.0, 30.0, 0.2, 5.0]) + np.array([0.0, 10.0, -3.0, 1.0])
    y = X @ np.array([1.5, 0.02, 0.0, -0.3]) + 4.0 + rng.normal(size=n)
    return X, y


def classification_data():
    rng = np.random.RandomState(11)
    n, p = 24, 3
    labels = np.array([7.0, -1.0, 2.5])  # unsorted: class indexes follow the sorted labels
    classes = rng.randint(0, 3, size=n)
    centres = np.array([[1.0, 0.0, -0.5], [-0.5, 1.0, 0.0], [0.0, -1.0, 1.0]])
    X = centres[classes] + rng.normal(scale=1.2, size=(n, p)) * np.array([1.0, 4.0, 0.5])
    return X, labels[classes]


def glm_request(loss_link, X, y, theta=(), normalize=True, with_bias=True, regularizer=vc.Regularizer.RIDGE):
    return vc.FitGlmRequest(loss_link, regularizer, normalize, with_bias, X, y, np.array(theta, dtype=float))


class ServerTest(ServerTestCase):
    def fit(self, request):
        return self.send_expecting(vc.FitGlmResponse, request)


class RidgeAtGivenHyperparameterTest(ServerTest):
    def test_weights_and_leave_one_out_losses(self):
        X, y = regression_data()
        for normalize, with_bias in NORMALIZATIONS:
            for theta in (0.3, 2.0):
                with self.subTest(normalize=normalize, with_bias=with_bias, theta=theta):
                    response = self.fit(glm_request(vc.LossLink.L2, X, y, [theta], normalize, with_bias))
                    design = ref.Design(X, normalize, with_bias)
                    w = ref.ridge_weights(design.matrix, y, theta, design.penalized())
                    weights, bias = design.raw_model(w[:, None])
                    np.testing.assert_array_equal(response.hyperparameter_vector, [theta])
                    assert_close(self, response.weight_matrix, weights, 1e-9, "weights")
                    assert_close(self, response.bias_vector, bias, 1e-9, "bias")
                    losses = ref.ridge_loo_losses(design.matrix, y, theta, design.penalized())
                    assert_close(self, response.aloocv_loss_vector, losses, 1e-9, "leave-one-out losses")
                    self.assertAlmostEqual(response.aloocv_value / np.mean(losses), 1.0, delta=1e-9)

    def test_a_single_feature_gives_a_one_by_one_weight_matrix(self):
        X, y = regression_data()
        response = self.fit(glm_request(vc.LossLink.L2, X[:, :1], y, [1.0], False, False))
        w = ref.ridge_weights(X[:, :1], y, 1.0, np.ones(1))
        assert_close(self, response.weight_matrix, w[:, None], 1e-9, "weights")
        np.testing.assert_array_equal(response.bias_vector, [0.0])

    def test_a_bias_only_model_fits_the_mean(self):
        # No feature and an unpenalized bias: no hyperparameter at all.
        _, y = regression_data()
        response = self.fit(glm_request(vc.LossLink.L2, np.zeros((len(y), 0)), y, []))
        self.assertEqual(response.hyperparameter_vector.shape, (0,))
        self.assertEqual(response.weight_matrix.shape, (0, 1))
        assert_close(self, response.bias_vector, [np.mean(y)], 1e-12, "bias")
        losses = [(y[i] - np.mean(np.delete(y, i))) ** 2 for i in range(len(y))]
        assert_close(self, response.aloocv_loss_vector, losses, 1e-9, "leave-one-out losses")

    def test_the_warm_start_is_not_read(self):
        X, y = regression_data()
        plain = self.fit(glm_request(vc.LossLink.L2, X, y, [0.7]))
        request = glm_request(vc.LossLink.L2, X, y, [0.7])
        request.warm_start = vc.SparseVector(np.array([100.0]), np.array([2]))
        warm = self.fit(request)
        np.testing.assert_array_equal(warm.weight_matrix, plain.weight_matrix)
        np.testing.assert_array_equal(warm.aloocv_loss_vector, plain.aloocv_loss_vector)


class RidgeWithChosenHyperparameterTest(ServerTest):
    def test_the_chosen_hyperparameter_minimizes_the_leave_one_out_loss(self):
        X, y = regression_data()
        for normalize, with_bias in NORMALIZATIONS:
            with self.subTest(normalize=normalize, with_bias=with_bias):
                response = self.fit(glm_request(vc.LossLink.L2, X, y, [], normalize, with_bias))
                self.assertEqual(response.hyperparameter_vector.shape, (1,))
                theta = abs(response.hyperparameter_vector[0])
                design = ref.Design(X, normalize, with_bias)

                def press(s):  # s = log theta^2
                    return ref.ridge_press(design.matrix, y, np.exp(s / 2), design.penalized())

                s, h = np.log(theta ** 2), 1e-3
                slope = (press(s + h) - press(s - h)) / (2 * h)
                curvature = (press(s + h) - 2 * press(s) + press(s - h)) / h ** 2
                self.assertGreater(curvature, 0.0)
                # The Newton step to the minimum in log theta^2 is negligible.
                self.assertLess(abs(slope / curvature), 1e-3, (theta, slope, curvature))
                for step in (-0.1, -0.01, 0.01, 0.1):
                    self.assertGreaterEqual(press(s + step), press(s))
                self.assertAlmostEqual(response.aloocv_value * len(y) / press(s), 1.0, delta=1e-9)

                again = self.fit(glm_request(vc.LossLink.L2, X, y, response.hyperparameter_vector, normalize,
                                             with_bias))
                np.testing.assert_array_equal(again.hyperparameter_vector, response.hyperparameter_vector)
                assert_close(self, again.weight_matrix, response.weight_matrix, 1e-9, "weights")
                assert_close(self, again.bias_vector, response.bias_vector, 1e-9, "bias")
                assert_close(self, again.aloocv_loss_vector, response.aloocv_loss_vector, 1e-9, "losses")
                self.assertAlmostEqual(again.aloocv_value / response.aloocv_value, 1.0, delta=1e-9)


def wide_ridge_reference(X, y, theta):
    """Fitted values and exact leave-one-out squared residuals of ridge
    regression with normalized features and an unpenalized bias, from the
    eigenpairs (s, U) of the n x n kernel of the centred design (no p x p
    matrix): y - u and 1 - h are the sums over its directions of t / (s + t)
    times U^T y and U^2, the constant direction (that of the bias) left out,
    so that neither loses digits as the leverages approach 1."""
    n = len(y)
    design = ref.Design(X, True, True)
    centred = design.matrix[:, :-1]
    s, U = np.linalg.eigh(centred @ centred.T)
    keep = np.abs(U.T @ np.ones(n)) < 1e-6 * np.sqrt(n)
    s, U = s[keep], U[:, keep]
    shrink = theta ** 2 / (s + theta ** 2)
    residuals = U @ (shrink * (U.T @ y))
    complements = (U ** 2) @ shrink
    return y - residuals, (residuals / complements) ** 2


class WideRidgeTest(ServerTest):
    """More features than observations: the fit works on the observations'
    side, and a request whose features would need a p x p matrix beyond the
    machine's memory is answered."""

    def wide_data(self, n, p, seed=3):
        rng = np.random.RandomState(seed)
        X = rng.normal(size=(n, p))
        y = X[:, :5] @ np.array([1.0, -2.0, 0.5, 1.5, -1.0]) + 3.0 + 2.0 * rng.normal(size=n)
        return X, y

    def check_fit(self, X, y, response, theta):
        fitted, losses = wide_ridge_reference(X, y, theta)
        predicted = X @ response.weight_matrix[:, 0] + response.bias_vector[0]
        assert_close(self, predicted, fitted, 1e-9, "fitted values")
        assert_close(self, response.aloocv_loss_vector, losses, 1e-9, "leave-one-out losses")
        self.assertAlmostEqual(response.aloocv_value / np.mean(losses), 1.0, delta=1e-9)

    def test_weights_and_losses_around_and_beyond_the_switch(self):
        for n, p in ((39, 40), (40, 40), (41, 40), (30, 400)):
            X, y = self.wide_data(n, p)
            with self.subTest(n=n, p=p):
                for theta in (1.0, 5.0):
                    self.check_fit(X, y, self.fit(glm_request(vc.LossLink.L2, X, y, [theta])), theta)
                # Far beyond the switch this data's criterion falls toward
                # theta = 0, the search with it, where 1 - h is about 1e-13:
                # the losses still have their digits.
                chosen = self.fit(glm_request(vc.LossLink.L2, X, y, []))
                self.check_fit(X, y, chosen, abs(chosen.hyperparameter_vector[0]))

    def test_features_beyond_a_p_by_p_workspace_are_answered(self):
        # 60,000 features: their p x p Gram matrix alone would take 28.8 GB.
        X, y = self.wide_data(20, 60000)
        response = self.fit(glm_request(vc.LossLink.L2, X, y, [20.0]))
        self.assertEqual(response.weight_matrix.shape, (60000, 1))
        self.check_fit(X, y, response, 20.0)


class ClassificationAtGivenHyperparameterTest(ServerTest):
    # The inner weight fit stops once its diagonally scaled gradient norm
    # max |g_i| / sqrt(H_ii) is below 1e-4, so the weights are exact only to
    # that tolerance. They are checked three ways: the server's weights meet
    # that stopping test on the penalized loss; one Newton step from them
    # lands on the minimizer found by scipy; and the ALO-CV losses are those
    # of the formula at the server's weights.
    STOPPING_TOLERANCE = 1e-4

    def test_multinomial_weights_and_leave_one_out_losses(self):
        X, labels = classification_data()
        theta = 0.8
        for loss_link in (vc.LossLink.MULTINOMIAL_LOGISTIC, vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE):
            for normalize, with_bias in NORMALIZATIONS:
                with self.subTest(loss_link=loss_link, normalize=normalize, with_bias=with_bias):
                    response = self.fit(glm_request(loss_link, X, labels, [theta], normalize, with_bias))
                    np.testing.assert_array_equal(response.hyperparameter_vector, [theta])
                    problem = ref.MultinomialProblem(ref.Design(X, normalize, with_bias), labels, int(loss_link))
                    predictors = 3 if loss_link == vc.LossLink.MULTINOMIAL_LOGISTIC else 2
                    self.assertEqual(response.weight_matrix.shape, (3, predictors))
                    self.assertEqual(response.bias_vector.shape, (predictors,))

                    w = problem.weights_of_raw_model(response.weight_matrix, response.bias_vector)
                    gradient = problem.gradient(w, theta)
                    hessian = problem.hessian(w, theta)
                    scaled_gradient = np.max(np.abs(gradient) / np.sqrt(np.diag(hessian)))
                    self.assertLess(scaled_gradient, self.STOPPING_TOLERANCE)
                    w_ref = problem.fit(theta)
                    assert_close(self, w - np.linalg.solve(hessian, gradient), w_ref, 1e-6, "Newton-polished weights")
                    weights, bias = problem.design.raw_model(problem.weight_matrix(w_ref))
                    assert_close(self, response.weight_matrix, weights, 10 * self.STOPPING_TOLERANCE, "weights")
                    assert_close(self, response.bias_vector, bias, 10 * self.STOPPING_TOLERANCE, "bias")

                    losses = problem.aloocv_losses(w, theta)
                    assert_close(self, response.aloocv_loss_vector, losses, 1e-9, "ALO-CV losses")
                    self.assertAlmostEqual(response.aloocv_value / np.mean(losses), 1.0, delta=1e-9)
                    assert_close(self, response.aloocv_loss_vector, problem.aloocv_losses(w_ref, theta),
                                 10 * self.STOPPING_TOLERANCE, "ALO-CV losses at the exact minimizer")

    def test_a_squared_error_link_fits_the_class_indexes(self):
        # Loss-link values above 2 take the classification arm with the
        # squared-error link: the targets become class indexes 0..K-1.
        X, labels = classification_data()
        indexes = np.searchsorted(np.unique(labels), labels).astype(float)
        response = self.fit(glm_request(3, X, labels, [0.5]))
        design = ref.Design(X, True, True)
        w = ref.ridge_weights(design.matrix, indexes, 0.5, design.penalized())
        weights, bias = design.raw_model(w[:, None])
        assert_close(self, response.weight_matrix, weights, 1e-9, "weights")
        assert_close(self, response.bias_vector, bias, 1e-9, "bias")
        losses = ref.ridge_loo_losses(design.matrix, indexes, 0.5, design.penalized())
        assert_close(self, response.aloocv_loss_vector, losses, 1e-9, "leave-one-out losses")


class ClassificationWithChosenHyperparameterTest(ServerTest):
    def test_the_search_does_not_end_above_its_start(self):
        # The search starts at theta = 1 and accepts only steps that lower
        # the ALO-CV loss.
        X, labels = classification_data()
        for loss_link in (vc.LossLink.MULTINOMIAL_LOGISTIC, vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE):
            with self.subTest(loss_link=loss_link):
                chosen = self.fit(glm_request(loss_link, X, labels, []))
                start = self.fit(glm_request(loss_link, X, labels, [1.0]))
                self.assertEqual(chosen.hyperparameter_vector.shape, (1,))
                self.assertLessEqual(chosen.aloocv_value, start.aloocv_value)
                self.assertAlmostEqual(chosen.aloocv_value, np.mean(chosen.aloocv_loss_vector), delta=1e-12)


class ClosedStandardErrorTest(unittest.TestCase):
    """With standard error a pipe whose reader is gone, panics and failed
    assertions are still answered with their own messages."""

    def test_failures_are_answered_with_their_messages(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        server = vc.VornServer(stderr=write_end).start()
        os.close(write_end)
        try:
            X, y = regression_data()
            Xc, labels = classification_data()
            cases = [
                ("panic", glm_request(vc.LossLink.MULTINOMIAL_LOGISTIC, Xc, labels, [1.0], regularizer=3),
                 "unsupported regularizer"),
                ("assertion", glm_request(vc.LossLink.L2, X, y, [1.0, 2.0]),
                 "assertion failure: hyperparameter_vector_p.extent() == hyperparameter_vector.extent() "
                 "evaluated to 1 == 2"),
            ]
            for name, request, message in cases:
                with self.subTest(name):
                    self.assertEqual(server.send(request), vc.ErrorResponse(message))
            self.assertIsInstance(server.send(glm_request(vc.LossLink.L2, X, y, [1.0])), vc.FitGlmResponse)
        finally:
            server.close()


class FailureTest(ServerTest):
    """Every refused request is answered with its message, and the same
    connection then serves a valid request."""

    def check_refused(self, request, message):
        response = self.server.send(request)
        self.assertEqual(response, vc.ErrorResponse(message))
        X, y = regression_data()
        self.fit(glm_request(vc.LossLink.L2, X, y, [1.0]))

    def test_refused_requests(self):
        X, y = regression_data()
        Xc, labels = classification_data()
        nan_labels = labels.copy()
        nan_labels[5] = np.nan
        one_class = np.full(len(labels), 2.5)
        cases = [
            ("regularizer 3", glm_request(vc.LossLink.L2, X, y, [1.0], regularizer=3), "unsupported regularizer"),
            ("regularizer 3, classification",
             glm_request(vc.LossLink.MULTINOMIAL_LOGISTIC, Xc, labels, [1.0], regularizer=3),
             "unsupported regularizer"),
            ("two hyperparameters", glm_request(vc.LossLink.L2, X, y, [1.0, 2.0]),
             "assertion failure: hyperparameter_vector_p.extent() == hyperparameter_vector.extent() "
             "evaluated to 1 == 2"),
            ("a hyperparameter for a model without one", glm_request(vc.LossLink.L2, np.zeros((20, 0)), y, [1.0]),
             "assertion failure: hyperparameter_vector_p.extent() == hyperparameter_vector.extent() "
             "evaluated to 0 == 1"),
            ("NaN target", glm_request(vc.LossLink.MULTINOMIAL_LOGISTIC, Xc, nan_labels, [1.0]),
             "invalid_target_error"),
            ("NaN target, chosen hyperparameter", glm_request(vc.LossLink.MULTINOMIAL_LOGISTIC, Xc, nan_labels),
             "invalid_target_error"),
            ("one class", glm_request(vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE, Xc, one_class, [1.0]),
             "target_vector holds 1 distinct class label: a classification needs at least 2"),
            ("one target short", glm_request(vc.LossLink.L2, X, y[:-1], [1.0]),
             "feature_matrix has 20 rows but target_vector has 19 entries"),
            ("one target too many", glm_request(vc.LossLink.MULTINOMIAL_LOGISTIC, Xc, np.append(labels, 7.0)),
             "feature_matrix has 24 rows but target_vector has 25 entries"),
            ("no samples", glm_request(vc.LossLink.L2, np.zeros((0, 3)), np.zeros(0), [1.0]),
             "feature_matrix has no rows: at least one sample is needed"),
            ("no weights", glm_request(vc.LossLink.L2, np.zeros((20, 0)), y, [1.0], with_bias=False),
             "feature_matrix has no columns and with_bias is false: the model has no weight"),
        ]
        for name, request, message in cases:
            with self.subTest(name):
                self.check_refused(request, message)


class HostileRequestTest(ServerTest):
    """Degenerate data never ends the server: each request is answered with
    finite arrays or with the failure of the undefined objective, and the
    connection then serves a valid request."""

    def check_answered(self, request, message=None):
        response = self.server.send(request)
        if message is None:
            self.assertIsInstance(response, vc.FitGlmResponse, getattr(response, "message", ""))
            for array in (response.weight_matrix, response.bias_vector, response.aloocv_loss_vector):
                self.assertTrue(np.all(np.isfinite(array)), response)
        else:
            self.assertEqual(response, vc.ErrorResponse(message))
        X, y = regression_data()
        self.fit(glm_request(vc.LossLink.L2, X, y, [1.0]))

    def test_degenerate_data(self):
        X, y = regression_data()
        Xc, labels = classification_data()
        nan_feature = X.copy()
        nan_feature[3, 1] = np.nan
        inf_feature = Xc.copy()
        inf_feature[0, 2] = np.inf
        wide_nan_feature = np.random.RandomState(2).normal(size=(10, 30))
        wide_nan_feature[4, 7] = np.nan
        constant = X.copy()
        constant[:, 2] = 5.0
        duplicated = np.hstack([Xc, Xc[:, :1]])
        rng = np.random.RandomState(5)
        separable = np.vstack([rng.normal(size=(10, 2)) + 6.0, rng.normal(size=(10, 2)) - 6.0])
        sides = np.r_[np.zeros(10), np.ones(10)]
        cases = [
            ("NaN feature, given", glm_request(vc.LossLink.L2, nan_feature, y, [1.0]), "objective undefined"),
            ("NaN feature, chosen", glm_request(vc.LossLink.L2, nan_feature, y), "optimizer_undefined_error"),
            ("NaN feature, more features than samples", glm_request(vc.LossLink.L2, wide_nan_feature, y[:10], [1.0]),
             "the ridge fit has no factorization: the features are not finite or their Gram matrix has no "
             "eigendecomposition"),
            ("infinite feature, given", glm_request(vc.LossLink.MULTINOMIAL_LOGISTIC, inf_feature, labels, [1.0]),
             "objective undefined"),
            ("infinite feature, chosen", glm_request(vc.LossLink.MULTINOMIAL_LOGISTIC, inf_feature, labels),
             "optimizer_undefined_error"),
            # With one sample the leave-one-out criterion does not depend on the penalty.
            ("a single sample", glm_request(vc.LossLink.L2, X[:1], y[:1], [], False, False),
             "the hyperparameter search cannot move from its start: the ALO-CV criterion is flat to rounding there"),
            ("constant feature", glm_request(vc.LossLink.L2, constant, y), None),
            ("constant feature, no normalization", glm_request(vc.LossLink.L2, constant, y, [], False), None),
            ("duplicated column", glm_request(vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE, duplicated, labels), None),
            ("separable classes", glm_request(vc.LossLink.MULTINOMIAL_LOGISTIC, separable, sides), None),
            ("separable classes, weak penalty",
             glm_request(vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE, separable, sides, [1e-6]), None),
            ("a class per sample", glm_request(vc.LossLink.MULTINOMIAL_LOGISTIC, Xc[:12], np.arange(12.0)), None),
        ]
        for name, request, message in cases:
            with self.subTest(name):
                self.check_answered(request, message)


if __name__ == "__main__":
    unittest.main()
