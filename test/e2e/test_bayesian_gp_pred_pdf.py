"""End-to-end tests of the predictive-distribution request: the density,
distribution function and quantile of Student-t mixtures, checked against
scipy.stats.t."""

import unittest

import numpy as np
import scipy.stats

import server_case
import test_bayesian_gp as bgp
import vorn_client as vc

PDF, CDF, QUANTILE = vc.DistributionFunction.PDF, vc.DistributionFunction.CDF, vc.DistributionFunction.QUANTILE


def mixture_pdfs(rng, k, m):
    """m columns of k triples (weight, location, scale), weights summing to 1."""
    columns = []
    for _ in range(m):
        w = rng.dirichlet(np.ones(k))
        mu = rng.normal(scale=3.0, size=k)
        s = rng.uniform(0.2, 2.5, size=k)
        columns.append(np.column_stack([w, mu, s]).ravel())
    return np.column_stack(columns)


def triples(column):
    k = len(column) // 3
    t = np.asarray(column[:3 * k]).reshape(k, 3)
    return t[:, 0], t[:, 1], t[:, 2]


def reference_pdf(dof, column, x):
    w, mu, s = triples(column)
    return float(np.sum(w * scipy.stats.t.pdf(x, dof, loc=mu, scale=s)))


def reference_cdf(dof, column, x):
    w, mu, s = triples(column)
    return float(np.sum(w * scipy.stats.t.cdf(x, dof, loc=mu, scale=s)))


class PredictiveDistributionTest(server_case.ServerTestCase):
    def values(self, selector, dof, pdfs, x):
        response = self.server.send(vc.BayesianGpPredPdfRequest(int(selector), dof, pdfs, x))
        self.assertIsInstance(response, vc.BayesianGpPredPdfResponse, getattr(response, "message", ""))
        self.assertEqual(response.value_vector.shape, (pdfs.shape[1],))
        return response.value_vector

    def refused(self, request, text):
        response = self.server.send(request)
        self.assertIsInstance(response, vc.ErrorResponse, f"{request} answered")
        self.assertIn(text, response.message)
        # The connection keeps serving.
        self.values(PDF, 3, np.array([[1.0], [0.0], [1.0]]), 0.0)

    def test_agrees_with_scipy_mixtures(self):
        rng = np.random.RandomState(7)
        for dof in (1, 3, 12):
            for k in (1, 2, 5):
                pdfs = mixture_pdfs(rng, k, 4)
                for x in (-6.0, -0.7, 0.0, 1.3, 9.0):
                    pdf = self.values(PDF, dof, pdfs, x)
                    cdf = self.values(CDF, dof, pdfs, x)
                    for i in range(pdfs.shape[1]):
                        expected = reference_pdf(dof, pdfs[:, i], x)
                        self.assertLess(abs(pdf[i] - expected), 1e-12 * expected, (dof, k, x, i))
                        self.assertLess(abs(cdf[i] - reference_cdf(dof, pdfs[:, i], x)), 1e-12, (dof, k, x, i))
                for p in (1e-8, 0.01, 0.3, 0.5, 0.77, 0.999):
                    quantile = self.values(QUANTILE, dof, pdfs, p)
                    for i in range(pdfs.shape[1]):
                        residual = abs(reference_cdf(dof, pdfs[:, i], quantile[i]) - p)
                        self.assertLess(residual, 1e-10 * (1 + p), (dof, k, p, i))
                        if k == 1:
                            w, mu, s = triples(pdfs[:, i])
                            self.assertAlmostEqual(quantile[i], scipy.stats.t.ppf(p, dof, mu[0], w[0] * s[0]),
                                                   delta=1e-9 * (1 + abs(quantile[i])))

    def test_every_other_selector_gives_the_density(self):
        pdfs = mixture_pdfs(np.random.RandomState(3), 3, 5)
        density = self.values(PDF, 4, pdfs, 0.4)
        for selector in (3, 4, 100, 255):
            np.testing.assert_array_equal(self.values(selector, 4, pdfs, 0.4), density, err_msg=str(selector))
        self.assertFalse(np.array_equal(self.values(CDF, 4, pdfs, 0.4), density))

    def test_rows_past_the_last_complete_triple_are_not_read(self):
        pdfs = mixture_pdfs(np.random.RandomState(5), 2, 3)
        for selector, x in ((PDF, 0.2), (CDF, 0.2), (QUANTILE, 0.65)):
            expected = self.values(selector, 6, pdfs, x)
            for extra in (1, 2):
                padded = np.vstack([pdfs, np.full((extra, pdfs.shape[1]), np.nan)])
                np.testing.assert_array_equal(self.values(selector, 6, padded, x), expected,
                                              err_msg=f"{selector} {extra}")

    def test_components_of_weight_zero_are_not_evaluated(self):
        # A prediction writes (0, 0, 0) for a point of weight 0; any location
        # and scale of such a component leave every value as it is without it.
        pdfs = mixture_pdfs(np.random.RandomState(11), 3, 4)
        for zero in ([0.0, 0.0, 0.0], [0.0, -3.0, 0.0], [0.0, 2.0, 5.0]):
            padded = np.vstack([pdfs[:3], np.tile(np.array(zero)[:, None], (1, 4)), pdfs[3:]])
            for selector, x in ((PDF, 0.0), (PDF, 1.1), (CDF, 0.0), (CDF, -0.4), (QUANTILE, 0.35)):
                np.testing.assert_array_equal(self.values(selector, 8, padded, x), self.values(selector, 8, pdfs, x),
                                              err_msg=f"{zero} {selector} {x}")

    def test_mixtures_of_a_bayesian_prediction(self):
        # The triples a prediction returns, sent back with n - q degrees of
        # freedom: the density is the weighted sum over the retained points
        # and the quantiles invert the distribution function.
        X, y = bgp.training_data()
        Xs = np.array([[0.4], [2.1], [6.8]])
        for H in (bgp.no_regressors(), bgp.trend(X)):
            Hs = bgp.trend(Xs) if H.size else bgp.no_regressors()
            blob = vc.encode_bayesian_gp_predictor(
                bgp.predictor_at(vc.CovarianceFunction.RBF, X, y, H, bgp.POINTS, bgp.WEIGHTS))
            prediction = self.server.send(bgp.prediction_request(vc.CovarianceFunction.RBF, X, Xs, Hs, blob))
            self.assertIsInstance(prediction, vc.PredictBayesianGpRegressionResponse,
                                  getattr(prediction, "message", ""))
            pdfs = prediction.prediction_pdfs
            dof = len(y) - (H.shape[1] if H.size else 0)
            weighted = np.repeat(np.asarray(bgp.WEIGHTS) > 0, 3)
            for x in (-1.0, 0.3, 1.7):
                pdf = self.values(PDF, dof, pdfs, x)
                cdf = self.values(CDF, dof, pdfs, x)
                for i in range(pdfs.shape[1]):
                    column = pdfs[weighted, i]
                    expected = reference_pdf(dof, column, x)
                    self.assertLess(abs(pdf[i] - expected), 1e-12 * expected, (H.size, x, i))
                    self.assertLess(abs(cdf[i] - reference_cdf(dof, column, x)), 1e-12, (H.size, x, i))
            for p in (0.05, 0.5, 0.9):
                quantile = self.values(QUANTILE, dof, pdfs, p)
                for i in range(pdfs.shape[1]):
                    residual = abs(reference_cdf(dof, pdfs[weighted, i], quantile[i]) - p)
                    self.assertLess(residual, 1e-10 * (1 + p), (H.size, p, i))

    def test_empty_mixtures_and_no_points(self):
        np.testing.assert_array_equal(self.values(PDF, 5, np.zeros((2, 3)), 0.1), np.zeros(3))
        np.testing.assert_array_equal(self.values(CDF, 5, np.zeros((0, 2)), 0.1), np.zeros(2))
        self.assertEqual(self.values(QUANTILE, 5, np.zeros((3, 0)), 0.1).shape, (0,))
        self.refused(vc.BayesianGpPredPdfRequest(int(QUANTILE), 5, np.zeros((1, 2)), 0.3),
                     "solver_zero_derivative_error")

    def test_quantile_failures_of_the_distribution(self):
        pdfs = mixture_pdfs(np.random.RandomState(9), 2, 2)
        for p, text in ((0.0, "x is 0: "), (1.0, "x is 1: ")):
            self.refused(vc.BayesianGpPredPdfRequest(int(QUANTILE), 5, pdfs, p),
                         text + "the quantile needs a probability strictly between 0 and 1")
        self.refused(vc.BayesianGpPredPdfRequest(int(QUANTILE), 5, pdfs, 1.5),
                     "Probability argument is 1.5, but must be >= 0 and <= 1 !")
        self.refused(vc.BayesianGpPredPdfRequest(int(QUANTILE), 5, pdfs, np.inf), "Probability argument is inf")

    def test_signed_weights_of_a_quadrature_are_taken(self):
        # The Bayesian fit's weights are sparse-grid quadrature weights, some
        # of them negative.
        column = np.array([1.5, 0.0, 1.0, -0.5, 1.0, 2.0])
        pdfs = column.reshape(6, 1)
        for x in (-0.5, 0.5, 2.5):
            with self.subTest(x=x):
                np.testing.assert_allclose(self.values(PDF, 3, pdfs, x), [reference_pdf(3, column, x)], rtol=1e-13)
                np.testing.assert_allclose(self.values(CDF, 3, pdfs, x), [reference_cdf(3, column, x)], rtol=1e-13)

    def test_infinite_points_are_the_ends_of_the_distribution(self):
        pdfs = mixture_pdfs(np.random.RandomState(4), 3, 2)
        for x, cdf in ((-np.inf, 0.0), (np.inf, 1.0)):
            with self.subTest(x=x):
                np.testing.assert_array_equal(self.values(PDF, 5, pdfs, x), np.zeros(2))
                np.testing.assert_allclose(self.values(CDF, 5, pdfs, x), np.full(2, cdf), rtol=0, atol=1e-15)

    def test_refuses_malformed_requests(self):
        good = np.array([[0.4, 0.6], [0.0, 1.0], [1.0, 2.0]])
        for name, request, text in [
            ("dof 0", vc.BayesianGpPredPdfRequest(0, 0, good, 0.5), "degrees_of_freedom is 0: it must be positive"),
            ("dof -4", vc.BayesianGpPredPdfRequest(1, -4, good, 0.5), "degrees_of_freedom is -4: it must be positive"),
            ("x NaN", vc.BayesianGpPredPdfRequest(0, 3, good, np.nan), "x holds a value that is not finite"),
            ("NaN location", vc.BayesianGpPredPdfRequest(1, 3, np.array([[1.0], [np.nan], [1.0]]), 0.5),
             "prediction_pdfs holds a value that is not finite"),
            ("infinite scale", vc.BayesianGpPredPdfRequest(0, 3, np.array([[1.0], [0.0], [np.inf]]), 0.5),
             "prediction_pdfs holds a value that is not finite"),
            ("zero scale", vc.BayesianGpPredPdfRequest(0, 3, np.array([[1.0], [0.0], [0.0]]), 0.5),
             "prediction_pdfs column 0 holds the component (weight 1, location 0, scale 0)"),
            ("negative scale", vc.BayesianGpPredPdfRequest(2, 3, np.array([[1.0, 1.0], [0.0, 0.0], [1.0, -2.0]]), 0.5),
             "prediction_pdfs column 1 holds the component (weight 1, location 0, scale -2)"),
            ("weighted zero scale", vc.BayesianGpPredPdfRequest(1, 3, np.array([[0.5, 0.5], [0.0, 1.0], [1.0, 0.0]]), 0.5),
             "prediction_pdfs column 1 holds the component (weight 0.5, location 1, scale 0)"),
        ]:
            with self.subTest(name):
                self.refused(request, text)


if __name__ == "__main__":
    unittest.main()
