"""Fuzzing through the socket, bounded in time and seeded, so that a failure
repeats: mutated request bodies of every kind, and well-formed GLM fit
requests whose values are hostile (NaN, infinities, denormals, +-1e300,
duplicated and constant columns, one class per sample, every enumeration
byte). Every request is answered (or, for a body that does not decode, its
connection closed), no fit reports a number that is not finite as a success,
the server keeps serving, and nothing reaches standard error but panic lines.
Run against the sanitizer build, a sanitizer report fails the test.
"""

import itertools
import os
import random
import re
import time
import unittest

import numpy as np

import vorn_client as vc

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
    """No number that is not finite in a successful fit of the dense or
    Bayesian GLM (other kinds have their own conventions)."""
    if isinstance(response, vc.FitGlmResponse):
        arrays = [response.weight_matrix, response.bias_vector, response.aloocv_loss_vector,
                  response.hyperparameter_vector, np.array([response.aloocv_value])]
        return all(np.all(np.isfinite(a)) for a in arrays)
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


class FuzzTest(unittest.TestCase):
    def setUp(self):
        self.server = vc.VornServer(BINARY).start()

    def tearDown(self):
        status = self.server.stop()
        stderr = self.server.stderr_text()
        self.server.close()
        self.assertEqual(0, status)
        self.assertIsNone(SANITIZER_REPORT.search(stderr), stderr[-4000:])
        # Only panic lines (each ends with a newline).
        self.assertEqual("", re.sub(r"src/[A-Za-z0-9_/]+:\d+ panic: .*?\n(?=src/[A-Za-z0-9_/]+:\d+ panic: |\Z)", "",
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


if __name__ == "__main__":
    unittest.main()
