"""End-to-end test that every processing path answers the same bytes for
the same request whatever the machine's load: each request, sized so that
its large products and factorizations cross the size from which the math
library's threads may take part, is answered byte for byte the same by a
server whose library runs on one thread (OPENBLAS_NUM_THREADS=1), by one
with the library's default threads on a quiet machine, and by one with
default threads beside eight CPU-bound processes. A wide ridge regression,
whose products all stay below that size, is answered alike at several
library thread counts. Every request is built once, in this process, so
that only the server's setting changes between the runs: numpy's own BLAS
follows OPENBLAS_NUM_THREADS too, and its threaded products round
differently."""

import multiprocessing
import os
import time
import unittest

import numpy as np

import vorn_client as vc
from process_memory import REQUEST_LIMIT_BYTES, peak_resident_bytes

BINARY = os.environ.get("VORN_BINARY", "vorn")
RBF = vc.CovarianceFunction.RBF


def glm_requests():
    rng = np.random.RandomState(26)
    X = rng.normal(size=(2000, 200))
    y = X[:, :5] @ np.array([1.0, -2.0, 0.5, 0.0, 1.5]) + rng.normal(size=2000)
    Xc = rng.normal(size=(2000, 50))
    classes = np.argmax(Xc[:, :10] + rng.normal(size=(2000, 10)), axis=1).astype(float)
    Xs = rng.normal(size=(300, 40))
    ys = Xs[:, :3] @ np.array([2.0, -1.0, 0.5]) + rng.normal(size=300)
    Xm = rng.normal(size=(3000, 150))
    ym = (Xm[:, 0] - Xm[:, 1] + rng.normal(size=3000) > 0).astype(float)
    return [
        ("dense ridge regression", vc.FitGlmRequest(vc.LossLink.L2, vc.Regularizer.RIDGE, True, True, X, y)),
        ("dense multinomial of 10 classes",
         vc.FitGlmRequest(vc.LossLink.MULTINOMIAL_LOGISTIC, vc.Regularizer.RIDGE, True, True, Xc, classes)),
        ("sparse regression",
         vc.FitGlmRequest(vc.LossLink.L2, vc.Regularizer.PSEUDO_ELASTIC_NET, True, True, Xs, ys)),
        ("Bayesian linear regression", vc.FitBayesianGlmRequest(X, y)),
        ("Jeffreys-prior logistic MAP", vc.FitGlmMapRequest(Xm, ym)),
    ]


def gp_data(n, d, seed):
    rng = np.random.RandomState(seed)
    X = rng.uniform(0, 4, size=(n, d))
    return X, np.sin(X).sum(axis=1) + 0.1 * rng.normal(size=n)


# At 1200 points the GP fit's congruences, factorization and products are
# large enough at their top levels for the library's threads and the pieces
# of the splitters to take part.
GP_MAP_POINTS = 1200


def gp_map_fit():
    X, y = gp_data(GP_MAP_POINTS, 3, 1)
    return vc.FitGpRegressionMapRequest(RBF, np.zeros(0), X, np.zeros((0, 0)), y, np.zeros(0), True)


def gp_map_prediction(fit):
    X, _ = gp_data(GP_MAP_POINTS, 3, 1)
    Xs, _ = gp_data(1500, 3, 2)
    return vc.PredictGpRegressionMapRequest(fit.s_squared, RBF, np.zeros(0), np.array([fit.length_scale,
                                                                                       fit.noise_ratio]),
                                            X, Xs, np.zeros((0, 0)), fit.alpha_vector, fit.whitened_regressor_matrix,
                                            fit.beta_vector, fit.cholesky_factor, True)


def bayesian_gp_fit():
    X, y = gp_data(60, 2, 3)
    return vc.FitBayesianGpRegressionRequest(1e-2, RBF, np.zeros(0), X, np.zeros((0, 0)), y, np.zeros(0))


def bayesian_gp_prediction(fit):
    X, _ = gp_data(60, 2, 3)
    Xs, _ = gp_data(200, 2, 4)
    return vc.PredictBayesianGpRegressionRequest(RBF, np.zeros(0), X, Xs, np.zeros((0, 0)), fit.predictor, True)


def pred_pdf(prediction, n):
    return vc.BayesianGpPredPdfRequest(vc.DistributionFunction.CDF, n, prediction.prediction_pdfs, 0.3)


def exchange(connection, request):
    """The response body's bytes and the decoded response."""
    connection.send_bytes(vc.frame(vc.encode_request(request)))
    _, body = connection.receive_frame()
    return bytes(body), vc.decode_response(body)


def server_environment(environment):
    """This process's environment with the library thread setting of
    environment alone (none: the library's default)."""
    env = dict(os.environ)
    env.pop("OPENBLAS_NUM_THREADS", None)
    env.update(environment)
    return env


def answers(environment):
    """Every path's response bytes from a server started in environment; the
    chained requests (predictions, the pdf) are built from this server's own
    answers, which the comparison covers too."""
    result = {}
    env = server_environment(environment)
    with vc.VornServer(BINARY, env=env) as server, server.connect(timeout=600) as connection:
        for name, request in glm_requests():
            result[name], response = exchange(connection, request)
            assert not isinstance(response, vc.ErrorResponse), (name, response)
        result["GP MAP fit"], fit = exchange(connection, gp_map_fit())
        result["GP MAP prediction"], prediction = exchange(connection, gp_map_prediction(fit))
        result["Bayesian GP fit"], fit = exchange(connection, bayesian_gp_fit())
        result["Bayesian GP prediction"], prediction = exchange(connection, bayesian_gp_prediction(fit))
        result["Bayesian GP distribution"], _ = exchange(connection, pred_pdf(prediction, 60))
        assert peak_resident_bytes(server.process.pid) < REQUEST_LIMIT_BYTES
        for name, body in result.items():
            assert not isinstance(vc.decode_response(body), vc.ErrorResponse), (name, vc.decode_response(body))
    return result


def wide_ridge_requests():
    """Ridge regressions of 100 samples and 3000 features (with and without
    bias and normalization): the sample-space factorization's rank-k update
    of inner dimension 3000, eigendecomposition and products of 100 x 100."""
    rng = np.random.default_rng(3100)
    X = rng.standard_normal((100, 3000)) * (1 + 3 * rng.random(3000)) + rng.standard_normal(3000)
    # The target from elementwise sums: no BLAS product of the client's.
    y = (X[:, :10] * rng.standard_normal(10)).sum(axis=1) + rng.gumbel(size=100) + 0.3
    return [(f"wide ridge, bias {bias}, normalized {normalize}",
             vc.FitGlmRequest(vc.LossLink.L2, vc.Regularizer.RIDGE, normalize, bias, X, y))
            for bias in (True, False) for normalize in (True, False)]


def wide_ridge_answers(requests, environment):
    env = server_environment(environment)
    with vc.VornServer(BINARY, env=env) as server, server.connect(timeout=600) as connection:
        return {name: exchange(connection, request)[0] for name, request in requests}


def spin(seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        pass


class ReproducibleAnswersTest(unittest.TestCase):
    def test_the_same_bytes_on_one_thread_on_a_quiet_and_on_a_loaded_machine(self):
        one_thread = answers({"OPENBLAS_NUM_THREADS": "1"})
        quiet = answers({})
        # Eight CPU-bound processes, each ending by itself.
        busy = [multiprocessing.Process(target=spin, args=(600,)) for _ in range(8)]
        for process in busy:
            process.start()
        try:
            loaded = answers({})
        finally:
            for process in busy:
                process.terminate()
                process.join()
        self.assertEqual(10, len(one_thread))
        for name in one_thread:
            with self.subTest(name):
                self.assertEqual(one_thread[name], quiet[name], "one thread and default threads differ")
                self.assertEqual(one_thread[name], loaded[name], "a quiet and a loaded machine differ")

    def test_a_wide_ridge_fit_is_the_same_at_every_library_thread_count(self):
        requests = wide_ridge_requests()
        one_thread = wide_ridge_answers(requests, {"OPENBLAS_NUM_THREADS": "1"})
        for name, body in one_thread.items():
            self.assertIsInstance(vc.decode_response(body), vc.FitGlmResponse, name)
        for threads in ("2", "3", "4", None):
            answers_at = wide_ridge_answers(requests, {} if threads is None else {"OPENBLAS_NUM_THREADS": threads})
            for name in one_thread:
                with self.subTest(name, threads=threads or "default"):
                    self.assertEqual(one_thread[name], answers_at[name])


if __name__ == "__main__":
    unittest.main()
