"""End-to-end tests that a Gaussian-process MAP prediction with a large
m x m precision (a 157-byte request: one training sample, 6000 new points
without features, the density asked for) is stopped within a second of
SIGTERM and abandoned within a second of its client closing (a build that
runs slower, as with the sanitizers, scales both bounds), and that its
workspace is estimated before it is allocated."""

import os
import time
import unittest

import numpy as np

import vorn_client as vc
from process_memory import REQUEST_LIMIT_BYTES, peak_resident_bytes
from server_case import STOP_TIME_SCALE

BINARY = os.environ.get("VORN_BINARY", "vorn")


def large_density_request(m=6000):
    return vc.PredictGpRegressionMapRequest(1.0, vc.CovarianceFunction.RBF, np.zeros(0), np.array([1.0, 0.1]),
                                            np.zeros((1, 0)), np.zeros((m, 0)), np.zeros((0, 0)), np.array([0.5]),
                                            np.zeros((1, 0)), np.zeros(0), np.array([1.0]), True)


def small_request():
    return large_density_request(m=3)


class StoppablePredictionTest(unittest.TestCase):
    def test_the_request_is_small(self):
        self.assertEqual(157, len(vc.frame(vc.encode_request(large_density_request()))))

    def test_a_small_density_of_the_same_shape_is_answered(self):
        # Without features K = 1 everywhere; with the factor L = 1 of the one
        # training sample S22 = (1 1^T + eta I) - 1 1^T = eta I, and the
        # precision's factor is I / sqrt(eta).
        with vc.VornServer(BINARY) as server:
            response = server.send(small_request())
            self.assertIsInstance(response, vc.PredictGpRegressionMapResponse, response)
            eta = 0.1
            s22 = np.ones((3, 3)) + eta * np.eye(3) - np.ones((3, 3))
            factor = np.linalg.cholesky(np.linalg.inv(s22))
            packed = np.concatenate([factor[j:, j] for j in range(3)])
            np.testing.assert_allclose(response.prediction_pdf_matrix, packed, rtol=1e-12)
            np.testing.assert_allclose(response.prediction_mean_vector, np.full(3, 0.5), rtol=1e-15)

    def test_sigterm_two_seconds_in_stops_within_a_second(self):
        with vc.VornServer(BINARY) as server:
            connection = vc.Connection(server.socket_path, timeout=60)
            connection.send_bytes(vc.frame(vc.encode_request(large_density_request())))
            time.sleep(2.0)
            self.assertIsNone(server.process.poll(), "the prediction ended before the signal")
            self.assertLess(peak_resident_bytes(server.process.pid), REQUEST_LIMIT_BYTES)
            signalled = time.monotonic()
            server.process.terminate()
            self.assertEqual(0, server.process.wait(30))
            self.assertLess(time.monotonic() - signalled, 1.0 * STOP_TIME_SCALE)
            self.assertTrue(connection.is_closed_by_peer())
            connection.close()

    def test_a_client_closing_two_seconds_in_frees_the_server_within_a_second(self):
        with vc.VornServer(BINARY) as server:
            abandoning = vc.Connection(server.socket_path, timeout=60)
            abandoning.send_bytes(vc.frame(vc.encode_request(large_density_request())))
            time.sleep(2.0)
            with server.connect(timeout=60) as waiting:
                closed = time.monotonic()
                abandoning.close()
                response = waiting.send(small_request())
                self.assertLess(time.monotonic() - closed, 1.0 * STOP_TIME_SCALE)
                self.assertIsInstance(response, vc.PredictGpRegressionMapResponse, response)


if __name__ == "__main__":
    unittest.main()
