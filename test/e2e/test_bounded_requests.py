"""End-to-end tests that a small request cannot take unbounded memory: a
Bayesian GP fit whose tolerance would grow its grid beyond the memory a
request may take is refused with a message that names the points, the
memory and the tolerance, and the peak resident memory of the server stays below the limit a request may
take (the 4 GiB the workspace messages name)."""

import os
import re
import signal
import time
import unittest

import numpy as np

import vorn_client as vc
from process_memory import REQUEST_LIMIT_BYTES, peak_resident_bytes

BINARY = os.environ.get("VORN_BINARY", "vorn")
GRID_MEMORY_ERROR = re.compile(r"the posterior approximation needs more than \d+ points \([0-9.]+ [kMG]B\) at "
                               r"interpolation_tolerance (\S+): raise the tolerance")


def curve(n=10):
    x = np.linspace(0.0, 3.0, n)
    return x[:, None], np.sin(x) + 0.1 * np.cos(7.0 * x)


def bayesian_fit(X, y, tolerance):
    return vc.FitBayesianGpRegressionRequest(tolerance, vc.CovarianceFunction.RBF, np.zeros(0), X, np.zeros((0, 0)),
                                             y, np.zeros(0))


class BayesianGridMemoryTest(unittest.TestCase):
    def test_tolerances_that_would_exhaust_memory_are_refused(self):
        X, y = curve()
        with vc.VornServer(BINARY) as server, server.connect(timeout=120) as connection:
            for tolerance, text in ((1e-8, "1e-08"), (1e-9, "1e-09"), (1e-300, "1e-300")):
                with self.subTest(tolerance=tolerance):
                    request = bayesian_fit(X, y, tolerance)
                    self.assertLess(len(vc.encode_request(request)), 300)
                    response = connection.send(request)
                    self.assertIsInstance(response, vc.ErrorResponse)
                    match = GRID_MEMORY_ERROR.fullmatch(response.message)
                    self.assertIsNotNone(match, response.message)
                    self.assertEqual(text, match.group(1))
            # A tolerance the memory allows is still answered on the same
            # connection.
            fit = connection.send(bayesian_fit(X, y, 1e-3))
            self.assertIsInstance(fit, vc.FitBayesianGpRegressionResponse, fit)
            self.assertAlmostEqual(1.0, float(np.sum(fit.weight_vector)), places=12)
            self.assertLess(peak_resident_bytes(server.process.pid), REQUEST_LIMIT_BYTES)


if __name__ == "__main__":
    unittest.main()
