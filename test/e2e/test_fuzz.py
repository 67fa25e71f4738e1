"""Fuzzing through the socket, bounded in time and seeded, so that a failure
repeats: mutated request bodies of every kind, and well-formed GLM fit
requests whose values are hostile (NaN, infinities, denormals, +-1e300,
duplicated and constant columns, one class per sample, every enumeration
byte), and Gaussian-process predictions from real fits whose inputs and
predictor blobs have entries turned subnormal, huge or not finite. Every
request is answered (or, for a body that does not decode, its connection
closed), no success of any kind holds a number that is not finite, the
server keeps serving, and nothing reaches standard error but panic lines.
Run against the sanitizer build, a sanitizer report fails the test.
"""

import copy
import dataclasses
import itertools
import os
import random
import re
import time
import unittest

import numpy as np

import vorn_client as vc
from process_memory import REQUEST_LIMIT_BYTES, peak_resident_bytes

BINARY = os.environ.get("VORN_BINARY", "vorn")
# Wall-clock budget of each fuzzing test, in seconds, and the number of
# requests it sends at most.
BUDGET = float(os.environ.get("VORN_FUZZ_SECONDS", "20"))
MAX_REQUESTS = 4000
HOSTILE = [np.nan, np.inf, -np.inf, 5e-324, -5e-324, 1e300, -1e300, 0.0, -0.0, 1.0, 1e-300, 2.5]
SANITIZER_REPORT = re.compile(r"AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:")


def m(rows, columns, start=1.0):
    return np.arange(start, start + rows * columns, dtype=float).reshape((rows, columns), order="F")


def v(*values):
    return np.array(values, dtype=float)


SEEDS = [
    vc.FitGlmRequest(vc.LossLink.MULTINOMIAL_LOGISTIC, vc.Regularizer.RIDGE, True, True, m(6, 2), v(0, 1, 2, 0, 1, 2),
                     v(0.5), vc.SparseVector(v(2.5), np.array([1]))),
    vc.FitGlmRequest(vc.LossLink.L2, vc.Regularizer.RIDGE, False, True, m(5, 2), v(1, 2, 0, 3, 1), v(), v()),
    vc.FitBayesianGlmRequest(m(4, 2), v(1, 2, 0, 1)),
    vc.FitGlmMapRequest(m(4, 1), v(0, 1, 1, 0)),
    vc.FitGpRegressionMapRequest(vc.CovarianceFunction.POWER1, v(9), m(3, 1), m(3, 1, 5.0), v(1, 2, 0),
                                 v(0.3, 0.1), True),
    vc.PredictGpRegressionMapRequest(1.5, vc.CovarianceFunction.RBF, v(9), v(0.3, 0.1), m(2, 1), m(1, 1), m(1, 1),
                                     v(1, 2), m(2, 1), v(3), v(1, 2, 3), True),
    vc.FitBayesianGpRegressionRequest(1e-3, vc.CovarianceFunction.RBF, v(9), m(2, 1), m(2, 1), v(1, 2), v(0, 0)),
    vc.PredictBayesianGpRegressionRequest(vc.CovarianceFunction.RBF, v(9), m(2, 1), m(1, 1), m(1, 1), b"blob",
                                          True),
    vc.BayesianGpPredPdfRequest(vc.DistributionFunction.QUANTILE, 4, m(3, 2), 0.25),
]


def mutate(body, rng):
    data = bytearray(body)
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(5)
        at = rng.randrange(len(data)) if data else 0
        if kind == 0 and data:
            data[at] ^= 1 << rng.randrange(8)
        elif kind == 1 and data:
            data[at] = rng.choice([0x00, 0x01, 0x02, 0x7f, 0x80, 0xff])
        elif kind == 2 and len(data) >= 8:
            # An 8-byte field (a count or a double) replaced.
            at = rng.randrange(len(data) - 7)
            data[at:at + 8] = rng.choice([b"\xff" * 8, b"\x00" * 8, b"\x00\x00\x00\x00\x00\x00\xf0\x7f",
                                          (rng.getrandbits(64)).to_bytes(8, "little")])
        elif kind == 3:
            del data[at:]
        else:
            data[at:at] = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 9)))
    return bytes(data)


def finite_response(response):
    """No number that is not finite in a success of any kind: every float
    field, array and sparse matrix, and the doubles of a predictor blob."""
    if isinstance(response, vc.ErrorResponse):
        return True
    for field in dataclasses.fields(response):
        value = getattr(response, field.name)
        if isinstance(value, bytes):
            value = dataclasses.astuple(vc.decode_bayesian_gp_predictor(value))
        elif isinstance(value, vc.CompressedRowMatrix):
            value = (value.values,)
        elif isinstance(value, vc.SparseVector):
            value = (value.values,)
        else:
            value = (value,)
        for part in value:
            array = np.asarray(part)
            if array.dtype.kind == "f" and not np.all(np.isfinite(array)):
                return False
    return True


def hostile_glm_requests(rng):
    """Well-formed GLM fit requests with hostile values, without end."""
    for round_ in itertools.count():
        n = rng.choice([1, 2, 3, 5, 8])
        p = rng.choice([0, 1, 2, 3])
        X = np.array([[rng.choice(HOSTILE) if rng.random() < 0.3 else rng.gauss(0, 1) for _ in range(p)]
                      for _ in range(n)], dtype=float).reshape(n, p)
        shape = rng.randrange(4)
        if shape == 1 and p >= 2:
            X[:, 1] = X[:, 0]  # duplicated column
        elif shape == 2 and p >= 1:
            X[:, 0] = rng.choice(HOSTILE)  # constant column
        classification = rng.random() < 0.5
        if classification:
            labels = rng.choice(["own", "two", "hostile"])
            if labels == "own":
                y = np.arange(n, dtype=float)  # K = n
            elif labels == "two":
                y = np.array([float(i % 2) for i in range(n)])
            else:
                y = np.array([rng.choice(HOSTILE) for _ in range(n)], dtype=float)
        else:
            y = np.array([rng.choice(HOSTILE) if rng.random() < 0.3 else rng.gauss(0, 1) for _ in range(n)])
        theta = [rng.choice(HOSTILE + [1.0, 0.1]) for _ in range(rng.choice([0, 0, 1, 2]))]
        loss_link = rng.choice([vc.LossLink.L2, vc.LossLink.MULTINOMIAL_LOGISTIC,
                                vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE] if round_ % 8 else range(256))
        regularizer = vc.Regularizer.RIDGE if round_ % 8 else rng.randrange(256)
        yield vc.FitGlmRequest(int(loss_link), int(regularizer), rng.random() < 0.5, rng.random() < 0.7, X, y,
                               np.array(theta, dtype=float), np.zeros(0))


# Values that overflow a product, vanish in a division or are not numbers.
EXTREME = [5e-324, -5e-324, 3.6e-314, 1e-300, 1e300, -1e300, 1e308, -1e308, np.nan, np.inf, -np.inf, 0.0]


def gp_training_data(n=8):
    x = np.linspace(0.0, 3.0, n)
    return x[:, None], np.sin(x) + 0.1 * np.cos(7.0 * x)


def gp_trend(X):
    return np.column_stack([np.ones(len(X)), X[:, 0]])


def with_extreme_entries(array, rng):
    """A copy of array with one entry, or all of them, replaced by extreme values."""
    array = np.array(array, dtype=float, copy=True)
    if array.size == 0:
        return array
    flat = array.reshape(-1, order="F")
    if rng.random() < 0.2:
        flat[:] = rng.choice(EXTREME)
    else:
        flat[rng.randrange(flat.size)] = rng.choice(EXTREME)
    return flat.reshape(array.shape, order="F")


def mutated_fields(message, names, rng):
    """A copy of the message with one to three of the named numeric fields
    given extreme entries."""
    message = copy.deepcopy(message)
    for name in rng.sample(names, rng.randint(1, min(3, len(names)))):
        value = getattr(message, name)
        if isinstance(value, float):
            setattr(message, name, rng.choice(EXTREME))
        else:
            setattr(message, name, with_extreme_entries(value, rng))
    return message


MAP_PREDICTION_FIELDS = ["s_squared", "hyperparameter_vector", "feature_matrix", "prediction_feature_matrix",
                         "prediction_regressor_matrix", "alpha_vector", "whitened_regressor_matrix", "beta_vector",
                         "cholesky_factor"]
PREDICTOR_FIELDS = ["points", "weights", "cholesky_factors", "s_squared", "beta", "alpha", "whitened"]
BAYESIAN_PREDICTION_FIELDS = ["feature_matrix", "prediction_feature_matrix", "prediction_regressor_matrix"]


def hostile_gp_predictions(rng, map_seeds, bayesian_seeds):
    """Predictions of both GP kinds and predictive distributions from real
    fits, with extreme entries in their inputs and predictor blobs, without
    end."""
    while True:
        kind = rng.randrange(3)
        if kind == 0:
            yield mutated_fields(rng.choice(map_seeds), MAP_PREDICTION_FIELDS, rng)
        elif kind == 1:
            request, predictor = rng.choice(bayesian_seeds)
            if rng.random() < 0.7:
                predictor = mutated_fields(predictor, PREDICTOR_FIELDS, rng)
            else:
                request = mutated_fields(request, BAYESIAN_PREDICTION_FIELDS, rng)
            request = dataclasses.replace(request, predictor=vc.encode_bayesian_gp_predictor(predictor))
            yield request
        else:
            triples = np.array([[0.5, 0.5], [0.0, 1.0], [1.0, 2.0]]) if rng.random() < 0.5 else np.ones((3, 1))
            request = vc.BayesianGpPredPdfRequest(rng.choice([0, 1, 2]), rng.choice([1, 3, 30]), triples,
                                                  rng.choice([0.0, 0.5, 2.0]))
            yield mutated_fields(request, ["prediction_pdfs", "x"], rng)


class FuzzTest(unittest.TestCase):
    def setUp(self):
        self.server = vc.VornServer(BINARY).start()

    def tearDown(self):
        peak = peak_resident_bytes(self.server.process.pid)
        status = self.server.stop()
        stderr = self.server.stderr_text()
        self.server.close()
        self.assertLess(peak, REQUEST_LIMIT_BYTES)
        self.assertEqual(0, status)
        self.assertIsNone(SANITIZER_REPORT.search(stderr), stderr[-4000:])
        # Only panic lines (each ends without a newline, so they run together).
        self.assertEqual("", re.sub(r"src/[A-Za-z0-9_/]+:\d+ panic: .*?(?=src/[A-Za-z0-9_/]+:\d+ panic: |$)", "",
                                    stderr, flags=re.S), stderr[-4000:])

    def check_alive(self):
        self.assertIsNone(self.server.process.poll(), "the server ended")
        with self.server.connect(timeout=30) as connection:
            self.assertIsInstance(connection.send(SEEDS[2]), (vc.FitBayesianGlmResponse, vc.ErrorResponse))

    def test_mutated_bodies(self):
        rng = random.Random(20261216)
        bodies = [vc.encode_request(r) for r in SEEDS]
        deadline = time.monotonic() + BUDGET
        connection = self.server.connect(timeout=30)
        sent = 0
        while time.monotonic() < deadline and sent < MAX_REQUESTS:
            body = mutate(rng.choice(bodies), rng)
            sent += 1
            try:
                connection.send_bytes(vc.frame(body))
                try:
                    version, answer = connection.receive_frame()
                except TimeoutError:
                    self.fail(f"no answer within the connection's timeout to the body {body.hex()}")
                self.assertEqual(1, version)
                response = vc.decode_response(answer)
                self.assertTrue(finite_response(response), (body.hex(), response))
            except (vc.ConnectionClosed, ConnectionResetError, BrokenPipeError):
                connection.close()
                connection = self.server.connect(timeout=30)
        connection.close()
        self.assertGreater(sent, 50)
        self.check_alive()

    def test_hostile_values_in_well_formed_requests(self):
        rng = random.Random(11)
        deadline = time.monotonic() + BUDGET
        sent = 0
        with self.server.connect(timeout=30) as connection:
            for request in hostile_glm_requests(rng):
                if time.monotonic() >= deadline or sent >= MAX_REQUESTS:
                    break
                sent += 1
                response = connection.send(request)
                self.assertTrue(finite_response(response), (request, response))
        self.assertGreater(sent, 50)
        self.check_alive()

    def gp_prediction_seeds(self, connection):
        """Valid predictions of both GP kinds, from fits of a small curve with
        and without a trend, each checked to succeed unmutated."""
        X, y = gp_training_data()
        Xs = np.array([[0.25], [1.7], [3.5]])
        map_seeds, bayesian_seeds = [], []
        for H, Hs in ((gp_trend(X), gp_trend(Xs)), (np.zeros((0, 0)), np.zeros((0, 0)))):
            fit = connection.send(vc.FitGpRegressionMapRequest(vc.CovarianceFunction.RBF, v(), X, H, y, v(), True))
            self.assertIsInstance(fit, vc.FitGpRegressionMapResponse, fit)
            map_seeds.append(vc.PredictGpRegressionMapRequest(
                fit.s_squared, vc.CovarianceFunction.RBF, v(), v(fit.length_scale, fit.noise_ratio), X, Xs, Hs,
                fit.alpha_vector, fit.whitened_regressor_matrix, fit.beta_vector, fit.cholesky_factor, True))
            fit = connection.send(vc.FitBayesianGpRegressionRequest(1e-2, vc.CovarianceFunction.POWER1, v(), X, H, y,
                                                                    v()))
            self.assertIsInstance(fit, vc.FitBayesianGpRegressionResponse, fit)
            bayesian_seeds.append((vc.PredictBayesianGpRegressionRequest(vc.CovarianceFunction.POWER1, v(), X, Xs, Hs,
                                                                         fit.predictor, True),
                                   vc.decode_bayesian_gp_predictor(fit.predictor)))
        for request in map_seeds + [request for request, _ in bayesian_seeds]:
            response = connection.send(request)
            self.assertFalse(isinstance(response, vc.ErrorResponse), response)
            self.assertTrue(finite_response(response), response)
        return map_seeds, bayesian_seeds

    def test_extreme_values_in_gp_predictions(self):
        rng = random.Random(26)
        deadline = time.monotonic() + BUDGET
        sent = 0
        refused = 0
        with self.server.connect(timeout=30) as connection:
            map_seeds, bayesian_seeds = self.gp_prediction_seeds(connection)
            for request in hostile_gp_predictions(rng, map_seeds, bayesian_seeds):
                if time.monotonic() >= deadline or sent >= MAX_REQUESTS:
                    break
                sent += 1
                response = connection.send(request)
                refused += isinstance(response, vc.ErrorResponse)
                self.assertTrue(finite_response(response), (request, response))
        self.assertGreater(sent, 50)
        # Most mutations are refused, but not all: a mutation the computation
        # absorbs is answered as usual.
        self.assertLess(refused, sent)
        self.check_alive()


if __name__ == "__main__":
    unittest.main()
