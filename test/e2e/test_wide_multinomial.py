"""End-to-end tests of wide multinomial fits (more weights than samples,
where the inner fit's step search works in sample space): the server's
weights meet the inner fit's stopping test on the penalized loss computed
by numpy, one Newton step from them lands on the minimizer, and the
ALO-CV losses are numpy's dense formula at the server's weights."""

import unittest

import numpy as np

import glm_reference as ref
import vorn_client as vc
from server_case import ServerTestCase
from test_fit_glm import assert_close, glm_request

# The inner fit's scaled-gradient stopping tolerance.
STOPPING_TOLERANCE = 1e-4


def wide_data(n, p, classes, seed):
    """Standard normal features, a few informative ones, classes by the
    largest of X w plus Gumbel noise."""
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((n, p))
    W = np.zeros((p, classes))
    W[:4] = 2.0 * rng.standard_normal((4, classes))
    labels = np.argmax(X @ W + rng.gumbel(size=(n, classes)), axis=1).astype(float)
    # Every class present, so that the class count is the one asked for.
    labels[:classes] = np.arange(classes)
    return X, labels


def newton_minimizer(problem, theta):
    """The penalized loss's minimizer by Newton steps from zero, halved until
    the loss decreases (the loss is strictly convex), then polished to the
    accuracy of the solve."""
    w = np.zeros(problem.m)
    value = problem.objective(w, theta)
    for _ in range(100):
        step = np.linalg.solve(problem.hessian(w, theta), problem.gradient(w, theta))
        t = 1.0
        while problem.objective(w - t * step, theta) > value and t > 1e-10:
            t /= 2.0
        w = w - t * step
        value = problem.objective(w, theta)
        if np.max(np.abs(step)) < 1e-13 * max(1.0, np.max(np.abs(w))):
            break
    return w


class WideMultinomialTest(ServerTestCase):
    def check_fit(self, response, problem, theta):
        w = problem.weights_of_raw_model(response.weight_matrix, response.bias_vector)
        gradient = problem.gradient(w, theta)
        hessian = problem.hessian(w, theta)
        self.assertLess(np.max(np.abs(gradient) / np.sqrt(np.diag(hessian))), STOPPING_TOLERANCE)
        w_ref = newton_minimizer(problem, theta)
        assert_close(self, w - np.linalg.solve(hessian, gradient), w_ref, 1e-6, "Newton-polished weights")
        losses = problem.aloocv_losses(w, theta)
        assert_close(self, response.aloocv_loss_vector, losses, 1e-9, "ALO-CV losses")
        self.assertAlmostEqual(response.aloocv_value / np.mean(losses), 1.0, delta=1e-9)

    def test_given_and_chosen_hyperparameters(self):
        # n D = 36 or 24 against m = 122 to 123 weights.
        X, labels = wide_data(12, 40, 3, 5)
        for loss_link in (vc.LossLink.MULTINOMIAL_LOGISTIC, vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE):
            for with_bias in (True, False):
                problem = ref.MultinomialProblem(ref.Design(X, True, with_bias), labels, int(loss_link))
                self.assertLess(problem.design.n * problem.D, problem.m)
                with self.subTest(loss_link=loss_link, with_bias=with_bias, theta="given"):
                    response = self.send_expecting(vc.FitGlmResponse,
                                                   glm_request(loss_link, X, labels, [0.6], True, with_bias))
                    np.testing.assert_array_equal(response.hyperparameter_vector, [0.6])
                    self.check_fit(response, problem, 0.6)
                with self.subTest(loss_link=loss_link, with_bias=with_bias, theta="chosen"):
                    chosen = self.send_expecting(vc.FitGlmResponse,
                                                 glm_request(loss_link, X, labels, [], True, with_bias))
                    self.assertEqual(chosen.hyperparameter_vector.shape, (1,))
                    self.check_fit(chosen, problem, chosen.hyperparameter_vector[0])
                    # The search starts at 1 and accepts only steps that lower
                    # the ALO-CV loss.
                    start = self.send_expecting(vc.FitGlmResponse,
                                                glm_request(loss_link, X, labels, [1.0], True, with_bias))
                    self.assertLessEqual(chosen.aloocv_value, start.aloocv_value)


if __name__ == "__main__":
    unittest.main()
