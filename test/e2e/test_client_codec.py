"""The Python client's own codec: round trips of every message kind, the
encoding examples, and the committed byte files that the server's C++ tests
read (they must be what the client writes today)."""

import dataclasses
import os
import sys
import unittest

import numpy as np

import vorn_client as vc

PROTOCOL_TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "computation_server", "protocol")
sys.path.insert(0, PROTOCOL_TESTS)
import write_python_messages as messages  # noqa: E402


def same(a, b):
    if dataclasses.is_dataclass(a):
        return type(a) is type(b) and all(same(getattr(a, f.name), getattr(b, f.name))
                                          for f in dataclasses.fields(a))
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return isinstance(a, np.ndarray) and isinstance(b, np.ndarray) and a.shape == b.shape and \
            np.array_equal(a, b)
    return a == b


class ClientCodecTest(unittest.TestCase):
    def test_round_trips(self):
        for request in messages.REQUESTS:
            with self.subTest(type(request).__name__):
                self.assertTrue(same(request, vc.decode_request(vc.encode_request(request))))
        for response in messages.RESPONSES:
            with self.subTest(type(response).__name__):
                self.assertTrue(same(response, vc.decode_response(vc.encode_response(response))))

    def test_committed_byte_files_are_current(self):
        for prefix, items, encode in [("request", messages.REQUESTS, vc.encode_request),
                                      ("response", messages.RESPONSES, vc.encode_response)]:
            for kind, message in enumerate(items):
                with self.subTest(f"{prefix} {kind}"):
                    with open(os.path.join(PROTOCOL_TESTS, "python_messages", f"{prefix}_{kind}.bin"), "rb") as f:
                        self.assertEqual(f.read(), encode(message))

    def test_examples(self):
        self.assertEqual(bytes.fromhex("00 0300000000000000 616263"), vc.encode_response(vc.ErrorResponse("abc")))
        self.assertEqual(25, len(vc.encode_request(vc.FitBayesianGlmRequest())))
        body = vc.encode_request(vc.FitBayesianGlmRequest(np.array([[1.0, 3.0, 5.0], [2.0, 4.0, 6.0]]),
                                                          np.array([1.0, 2.0])))
        self.assertEqual(np.arange(1.0, 7.0).tobytes(), body[17:17 + 48])
        self.assertEqual(bytes.fromhex("0200000000000000 000000000000f03f 0000000000000040"), body[-24:])
        symmetric = vc.encode_response(vc.FitGlmMapResponse(np.zeros(0), np.array([[1.0, np.nan], [2.0, 3.0]])))
        self.assertEqual(np.array([1.0, 2.0, 2.0, 3.0]).tobytes(), symmetric[-32:])
        empty_sparse = vc.encode_response(vc.FitSparseGlmResponse(
            weight_matrix=vc.CompressedRowMatrix(2, 4, row_offsets=np.zeros(3, dtype=np.int64))))
        # Kind, three empty leading fields, rows, columns, nnz 0, three zero
        # offsets, the empty bias vector and an empty dense warm start.
        expected = b"\x02" + bytes(24) + np.array([2, 4, 0, 0, 0, 0], dtype="<u8").tobytes() + bytes(8 + 1 + 8)
        self.assertEqual(expected, empty_sparse)

    def test_decode_errors(self):
        body = vc.encode_request(messages.REQUESTS[4])
        for n in range(len(body)):
            with self.assertRaises(vc.DecodeError):
                vc.decode_request(body[:n])
        with self.assertRaises(vc.DecodeError):
            vc.decode_request(b"\x08")
        with self.assertRaises(vc.DecodeError):
            vc.decode_response(vc.encode_response(vc.ErrorResponse("x")) + b"\x00")
        self.assertEqual(vc.ErrorResponse("x"),
                         vc.decode_response(vc.encode_response(vc.ErrorResponse("x")) + b"\x00", allow_trailing=True))

    def test_enumerations(self):
        # A known value decodes to its member, any other byte to a plain int
        # that encodes back unchanged.
        for value, expected in [(2, vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE), (7, 7)]:
            body = vc.encode_request(vc.FitGlmRequest(loss_link=value))
            decoded = vc.decode_request(body).loss_link
            self.assertEqual((type(expected), expected), (type(decoded), decoded))
            self.assertEqual(body, vc.encode_request(vc.decode_request(body)))
        self.assertIs(vc.CovarianceFunction.RBF, vc.FitGpRegressionMapRequest().covariance_function)

    def test_unpack_lower_triangle(self):
        # Packed column by column, as LAPACK's lower packed storage.
        np.testing.assert_array_equal(np.array([[1.0, 0.0, 0.0], [2.0, 4.0, 0.0], [3.0, 5.0, 6.0]]),
                                      vc.PredictGpRegressionMapResponse(
                                          prediction_pdf_matrix=np.arange(1.0, 7.0)).prediction_pdf_factor())
        self.assertEqual((0, 0), vc.unpack_lower_triangle(np.zeros(0)).shape)
        with self.assertRaises(ValueError):
            vc.unpack_lower_triangle(np.zeros(4))


if __name__ == "__main__":
    unittest.main()
