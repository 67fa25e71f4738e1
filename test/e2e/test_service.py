"""End-to-end tests of the server process, its socket service and framing.

Each table row is one exchange on a fresh connection to one running server,
or one run of the binary. The rows test framing and decoding only: a request
that decodes may be answered by its computation with any response (an
error_response of the computation included), but never with a framing or
decoding failure, and its connection stays open.
"""

import ctypes
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

import vorn_client as vc

BINARY = os.environ.get("VORN_BINARY", "vorn")
USAGE = "Usage: vorn --unix_domain_socket <file>\n"
# Any answer of a request that was decoded.
ANSWERED = "answered"
SERIALIZATION_ERROR = vc.ErrorResponse("serialization_error")


def m(rows, columns, start=1.0):
    return np.arange(start, start + rows * columns).reshape((rows, columns), order="F")


def v(*values):
    return np.array(values, dtype=float)


# A predictor of one hyperparameter point for 2 samples and 1 regressor.
PREDICTOR = vc.encode_bayesian_gp_predictor(vc.BayesianGpPredictor(
    np.zeros((2, 1)), v(1), m(3, 1), v(1), m(1, 1), m(2, 1), np.ones((2, 1, 1))))


# One request of each kind, every array field non-empty so that every field
# boundary lies inside the body.
VALID_REQUESTS = [
    vc.FitGlmRequest(vc.LossLink.MULTINOMIAL_LOGISTIC, vc.Regularizer.RIDGE, True, False, m(3, 2), v(0, 1, 1),
                     v(0.5), vc.SparseVector(v(2.5), np.array([1]))),
    vc.FitBayesianGlmRequest(m(2, 2), v(1, 2)),
    vc.FitGlmMapRequest(m(2, 1), v(0, 1)),
    vc.FitGpRegressionMapRequest(vc.CovarianceFunction.POWER1, v(9), m(2, 1), m(2, 1, 5.0), v(1, 2), v(0.3, 0.1),
                                 True),
    vc.PredictGpRegressionMapRequest(1.5, vc.CovarianceFunction.RBF, v(9), v(0.3, 0.1), m(2, 1), m(1, 1), m(1, 1),
                                     v(1, 2), m(2, 1), v(3), v(1, 2, 3), True),
    vc.FitBayesianGpRegressionRequest(1e-3, vc.CovarianceFunction.RBF, v(9), m(2, 1), m(2, 1), v(1, 2), v(0, 0)),
    vc.PredictBayesianGpRegressionRequest(vc.CovarianceFunction.RBF, v(9), m(2, 1), m(1, 1), m(1, 1), PREDICTOR, True),
    vc.BayesianGpPredPdfRequest(vc.DistributionFunction.QUANTILE, 4, m(3, 2), 0.25),
]
BODIES = [vc.encode_request(r) for r in VALID_REQUESTS]
U64 = struct.Struct("<Q")


# (name, bytes sent, close the sending side afterwards, expected responses
# (a string ending in "..." matches an error message by prefix), connection
# closed by the server after them)
EXCHANGES = [
    ("version 2", vc.frame(BODIES[1], version=2), False,
     [vc.ErrorResponse("expected version but 1 got version 2")], True),
    ("version 0", vc.frame(BODIES[1], version=0), False,
     [vc.ErrorResponse("expected version but 1 got version 0")], True),
    ("body length 0", vc.frame(b""), False, [SERIALIZATION_ERROR], True),
    ("kind 8", vc.frame(b"\x08"), False, [SERIALIZATION_ERROR], True),
    ("kind 255", vc.frame(b"\xff" + BODIES[1][1:]), False, [SERIALIZATION_ERROR], True),
    ("warm start index 2", vc.frame(BODIES[0][:-33] + b"\x02" + BODIES[0][-32:]), False, [SERIALIZATION_ERROR], True),
    ("extra trailing bytes", vc.frame(BODIES[1] + b"trailing"), False, [ANSWERED], False),
    ("100 announced, 40 sent, sending side closed", vc.HEADER.pack(1, 100) + bytes(40), True,
     ["read request failed: ..."], True),
    ("two pipelined requests", vc.frame(BODIES[1]) + vc.frame(b"\x08"), False, [ANSWERED, SERIALIZATION_ERROR], True),
    ("three pipelined requests", vc.frame(BODIES[2]) + vc.frame(BODIES[7]) + vc.frame(BODIES[3]), False,
     [ANSWERED] * 3, False),
    ("vector claiming 2^60 elements", vc.frame(b"\x01" + bytes(16) + U64.pack(1 << 60) + bytes(64)), False,
     [SERIALIZATION_ERROR], True),
    ("byte string claiming 2^60 bytes",
     vc.frame(b"\x06" + bytes(1) + U64.pack(0) + bytes(48) + U64.pack(1 << 60) + bytes(8)), False,
     [SERIALIZATION_ERROR], True),
    ("matrix extents whose product overflows", vc.frame(b"\x01" + U64.pack(1 << 32) + U64.pack(1 << 32) + bytes(8)),
     False, [SERIALIZATION_ERROR], True),
    ("matrix extent above the signed range", vc.frame(b"\x01" + U64.pack(1 << 63) + U64.pack(0) + bytes(8)), False,
     [SERIALIZATION_ERROR], True),
    ("0 x 5 matrix and empty vector", vc.frame(b"\x01" + U64.pack(0) + U64.pack(5) + U64.pack(0)), False,
     [ANSWERED], False),
    ("boolean byte 7 reads as true", vc.frame(BODIES[3][:-1] + b"\x07"), False, [ANSWERED], False),
    ("enumeration value 200 decodes", vc.frame(b"\x03\xc8" + BODIES[3][2:]), False, [ANSWERED], False),
    ("sparse regularizer", vc.frame(vc.encode_request(vc.FitGlmRequest(regularizer=2))), False, [ANSWERED], False),
    ("connect and close", b"", True, [], True),
    ("half a header, then closed", vc.HEADER.pack(1, 25)[:5], True, [], True),
] + [
    (f"valid request of kind {kind}", vc.frame(body), False, [ANSWERED], False) for kind, body in enumerate(BODIES)
] + [
    (f"kind {kind} truncated to {n} of {len(body)} bytes", vc.frame(body[:n]), False, [SERIALIZATION_ERROR], True)
    for kind, body in enumerate(BODIES) for n in range(len(body))
]


def rss_bytes(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def run_binary(*args, timeout=10):
    return subprocess.run([BINARY, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


class ExchangeTest(unittest.TestCase):
    """The server's answers on fresh connections, one table row each."""

    @classmethod
    def setUpClass(cls):
        cls.server = vc.VornServer(BINARY).start()

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        cls.server.close()
        assert status == 0, status

    def assert_response(self, expected, actual):
        if expected is ANSWERED:
            self.assertIsNotNone(actual)
            if isinstance(actual, vc.ErrorResponse):
                self.assertNotEqual("serialization_error", actual.message)
                self.assertFalse(actual.message.startswith(("read request failed", "expected version")), actual.message)
        elif isinstance(expected, str):
            self.assertIsInstance(actual, vc.ErrorResponse)
            self.assertTrue(actual.message.startswith(expected[:-3]), actual.message)
        else:
            self.assertEqual(expected, actual)

    def test_exchanges(self):
        for name, data, shutdown, expected, closed in EXCHANGES:
            with self.subTest(name), self.server.connect(timeout=120) as connection:
                connection.send_bytes(data)
                if shutdown:
                    connection.shutdown_write()
                for e in expected:
                    version, body = connection.receive_frame()
                    self.assertEqual(1, version)
                    self.assert_response(e, vc.decode_response(body))
                if closed:
                    self.assertTrue(connection.is_closed_by_peer())
                else:
                    # The connection still serves requests.
                    self.assert_response(ANSWERED, connection.send(VALID_REQUESTS[1]))
        self.assertIsNone(self.server.process.poll())
        # Each failure's panic line names the session's source and line.
        stderr = self.server.stderr_text()
        self.assertRegex(stderr, r"src/computation_server/service/uds_session:\d+ panic: "
                                 r"expected version but 1 got version 2")
        self.assertRegex(stderr, r"src/computation_server/service/uds_session:\d+ panic: read request failed: ")

    def test_response_body_length_matches_the_bytes_that_follow(self):
        with self.server.connect(timeout=10) as connection:
            connection.send_bytes(vc.frame(b"\x08"))
            header = connection.receive_exactly(vc.HEADER.size)
            version, length = vc.HEADER.unpack(header)
            body = connection.receive_exactly(length)
            self.assertEqual((1, 1 + 8 + len("serialization_error")), (version, length))
            self.assertEqual(0, body[0])
            self.assertTrue(connection.is_closed_by_peer())

    def test_connections_are_served_concurrently_in_turn(self):
        first = self.server.connect(timeout=10)
        second = self.server.connect(timeout=10)
        with first, second:
            # A partial header on one connection does not hold up the other.
            first.send_bytes(vc.HEADER.pack(1, len(BODIES[2]))[:4])
            self.assert_response(ANSWERED, second.send(VALID_REQUESTS[2]))
            first.send_bytes(vc.HEADER.pack(1, len(BODIES[2]))[4:] + BODIES[2])
            self.assert_response(ANSWERED, first.receive_response())

    def test_huge_announced_body_does_not_grow_memory(self):
        pid = self.server.process.pid
        before = rss_bytes(pid)
        with self.server.connect(timeout=10) as connection:
            connection.send_bytes(vc.HEADER.pack(1, 1 << 60))
            sent = 8 << 20
            connection.send_bytes(bytes(sent))
            # The server keeps serving others while it waits for the rest.
            self.assert_response(ANSWERED, self.server.send(VALID_REQUESTS[2]))
            during = rss_bytes(pid)
            connection.shutdown_write()
            response = connection.receive_response()
            self.assertIsInstance(response, vc.ErrorResponse)
            self.assertTrue(response.message.startswith("read request failed: "), response.message)
            self.assertTrue(connection.is_closed_by_peer())
        # The buffer stays within a small multiple of the bytes that arrived
        # (the sanitizer's quarantine of the outgrown buffers adds to it).
        self.assertLess(during - before, 8 * sent)


class BodyMemoryTest(unittest.TestCase):
    """What a large body leaves resident once its request is answered."""

    def test_a_large_body_leaves_no_memory_resident_after_its_answer(self):
        from process_memory import is_sanitized
        if is_sanitized(BINARY):
            self.skipTest("a sanitized server keeps freed blocks in its quarantine")
        # 38.4 MB of features: the body grows through parts of 64 KiB to
        # 32 MiB on its way there. The request fails its first check (a
        # target of the wrong length), so nothing else stays with it.
        X = np.ones((40000, 120))
        request = vc.FitGlmRequest(vc.LossLink.L2, vc.Regularizer.RIDGE, False, True, X, v(1, 2, 3), v())
        with vc.VornServer(BINARY) as server, server.connect(timeout=60) as connection:
            idle = rss_bytes(server.process.pid)
            response = connection.send(request)
            # The next exchange on the connection starts only after the
            # request has been released.
            connection.send(VALID_REQUESTS[2])
            after = rss_bytes(server.process.pid)
        self.assertIsInstance(response, vc.ErrorResponse)
        # Blocks of the body kept by the heap for later requests stayed
        # resident: 0.9 times the body.
        self.assertLess(after - idle, 0.25 * X.nbytes, f"after {after} bytes, idle {idle} bytes")


class ProcessTest(unittest.TestCase):
    """Start-up, failures and stops of the binary."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="vorn-test-")
        self.path = os.path.join(self.directory.name, "vorn.sock")

    def tearDown(self):
        self.directory.cleanup()

    def test_usage(self):
        for args in [(), ("--unix_domain_socket=",), ("--unix_domain_socket", ""), ("--poll_parent",)]:
            with self.subTest(args=args):
                result = run_binary(*args)
                self.assertEqual(1, result.returncode)
                self.assertEqual(USAGE, result.stderr.decode())
                self.assertEqual(b"", result.stdout)
                self.assertEqual([], os.listdir(self.directory.name))

    def test_option_errors_are_reported_by_the_option_parser(self):
        for args in [("--unix_domain_socket", self.path, "--no_such_option"), ("--unix_domain_socket",)]:
            with self.subTest(args=args):
                result = run_binary(*args)
                self.assertNotEqual(0, result.returncode)
                self.assertIn("ERROR: ", result.stderr.decode())
                self.assertFalse(os.path.exists(self.path))

    def test_bind_failures(self):
        existing = os.path.join(self.directory.name, "existing")
        with open(existing, "w") as f:
            f.write("keep me")
        too_long = os.path.join(self.directory.name, "x" * 200)
        for name, path in [("existing file", existing), ("path too long", too_long),
                           ("missing directory", os.path.join(self.directory.name, "no", "vorn.sock"))]:
            with self.subTest(name):
                result = run_binary("--unix_domain_socket", path)
                self.assertEqual(1, result.returncode)
                stderr = result.stderr.decode()
                self.assertRegex(stderr, r"^src/computation_server/service/uds_service:\d+ panic: "
                                         r"failed to bind to socket: \S")
                self.assertEqual(b"", result.stdout)
        with open(existing) as f:
            self.assertEqual("keep me", f.read())

    def test_bind_failure_with_standard_error_closed(self):
        # The panic line cannot be written; the start-up failure still ends
        # the process with status 1, not by an abort.
        existing = os.path.join(self.directory.name, "existing")
        open(existing, "w").close()
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            process = subprocess.run([BINARY, "--unix_domain_socket", existing], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=write_end, timeout=10)
        finally:
            os.close(write_end)
        self.assertEqual(1, process.returncode)
        self.assertTrue(os.path.exists(existing))

    def test_stop_signals(self):
        for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGQUIT]:
            with self.subTest(sig.name), vc.VornServer(BINARY) as server:
                # A client in the middle of a header sees its connection closed.
                waiting = server.connect(timeout=10)
                waiting.send_bytes(vc.HEADER.pack(1, 25)[:5])
                self.assertEqual(0, server.stop(sig))
                self.assertFalse(os.path.exists(server.socket_path))
                self.assertTrue(waiting.is_closed_by_peer())
                waiting.close()
                self.assertEqual("", server.stderr_text())

    def test_stop_signal_as_soon_as_the_socket_file_exists(self):
        # The socket file appears at bind, before the server listens: a
        # signal sent at once must already stop it cleanly.
        for attempt in range(5):
            with self.subTest(attempt=attempt):
                path = os.path.join(self.directory.name, f"early-{attempt}.sock")
                process = subprocess.Popen([BINARY, "--unix_domain_socket", path], stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                deadline = time.monotonic() + 10
                while not os.path.exists(path) and time.monotonic() < deadline:
                    pass
                process.send_signal(signal.SIGTERM)
                self.assertEqual(0, process.wait(timeout=10))
                self.assertFalse(os.path.exists(path))

    def test_stop_signal_closes_a_connection_waiting_for_its_next_header(self):
        with vc.VornServer(BINARY) as server:
            idle = server.connect(timeout=10)
            self.assertIsNotNone(idle.send(VALID_REQUESTS[1]))
            self.assertEqual(0, server.stop(signal.SIGTERM))
            self.assertFalse(os.path.exists(server.socket_path))
            self.assertTrue(idle.is_closed_by_peer())
            idle.close()

    def spawn_orphan(self, *args):
        """Starts vorn from a parent process that then exits; this process
        becomes the orphan's reaper, so that it can wait for it."""
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_CHILD_SUBREAPER = 36
        self.assertEqual(0, libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0))
        parent = subprocess.run(
            [sys.executable, "-c",
             "import os, subprocess, sys, time\n"
             "p = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,\n"
             "                     stderr=subprocess.DEVNULL)\n"
             "while not os.path.exists(sys.argv[3]): time.sleep(0.01)\n"
             "time.sleep(0.2)\n"
             "print(p.pid)\n",
             BINARY, "--unix_domain_socket", self.path, *args],
            capture_output=True, timeout=20, check=True)
        return int(parent.stdout)

    def wait_for(self, pid, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.02)
        return None

    def test_poll_parent_stops_after_parent_death(self):
        pid = self.spawn_orphan("--poll_parent")
        # spawn_orphan returns once the parent has exited. The check runs once
        # a second; the bound leaves room for a loaded machine and for the
        # sanitizers' work at exit.
        parent_died = time.monotonic()
        self.assertEqual(0, self.wait_for(pid, 10))
        self.assertLess(time.monotonic() - parent_died, 4.0)
        self.assertFalse(os.path.exists(self.path))

    def test_without_poll_parent_the_orphan_keeps_serving(self):
        pid = self.spawn_orphan()
        try:
            self.assertIsNone(self.wait_for(pid, 2.5))
            with vc.Connection(self.path, timeout=10) as connection:
                connection.send_bytes(vc.frame(b"\x08"))
                self.assertEqual(SERIALIZATION_ERROR, connection.receive_response())
        finally:
            os.kill(pid, signal.SIGTERM)
            self.assertEqual(0, self.wait_for(pid, 10))


if __name__ == "__main__":
    unittest.main()
