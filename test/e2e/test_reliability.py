"""End-to-end reliability tests: every request ends within its time, stop
signals and the parent's death act during a computation, running out of
descriptors or memory is answered instead of ending the server, and answers
do not depend on the units of the data.

Each row of the request table is one request to one running server with the
answer it must get and the time it must get it in; after every row the same
connection still serves a valid request. The process tests start their own
servers. No assertion is timed beyond the generous deadlines of a stop (2 s
from a signal, a few seconds from a parent's death).
"""

import os
import re
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

import vorn_client as vc
from process_memory import is_sanitized

BINARY = os.environ.get("VORN_BINARY", "vorn")
SERIALIZATION_ERROR = vc.ErrorResponse("serialization_error")
MEMORY_ERROR = re.compile(r"the classification fit needs about [0-9.]+ [kMG]B of memory but [0-9.]+ [kMG]B are "
                          r"available")


def glm(loss_link, X, y, theta=(), normalize=True, with_bias=True):
    return vc.FitGlmRequest(loss_link, vc.Regularizer.RIDGE, normalize, with_bias, np.asarray(X, dtype=float),
                            np.asarray(y, dtype=float), np.array(theta, dtype=float))


def regression_data(n=30, p=3, seed=5):
    rng = np.random.RandomState(seed)
    X = rng.normal(size=(n, p)) * np.array([1.0, 3.0, 0.5])[:p]
    y = X @ np.array([1.0, -0.5, 2.0])[:p] + 0.7 * rng.normal(size=n) + 2.0
    return X, y


def classification_data(n=40, seed=9):
    rng = np.random.RandomState(seed)
    classes = rng.randint(0, 3, size=n)
    centres = np.array([[1.0, 0.0], [-0.5, 1.0], [0.0, -1.0]])
    X = centres[classes] + rng.normal(scale=1.0, size=(n, 2))
    return X, classes.astype(float)


def each_its_own_class(n):
    return glm(vc.LossLink.MULTINOMIAL_LOGISTIC, np.zeros((n, 0)), np.arange(n), [])


def long_fit():
    """A classification whose hyperparameter search runs for many seconds,
    in evaluations that check for interruption often."""
    rng = np.random.RandomState(3)
    # Sized to stay long with the per-observation work written out: about
    # half a minute on one core.
    n, K = 3000, 40
    return glm(vc.LossLink.MULTINOMIAL_LOGISTIC, rng.normal(size=(n, 10)), np.arange(n) % K, [])


LONG_FIT_BYTES = vc.frame(vc.encode_request(long_fit()))
SMALL_REQUEST = glm(vc.LossLink.L2, *regression_data(), [1.0])


def softmax(bias):
    e = np.exp(bias - np.max(bias))
    return e / np.sum(e)


# Checks of an answer: each returns None when it holds, else what is wrong.
def finite_fit(response):
    if not isinstance(response, vc.FitGlmResponse):
        return f"not a fit: {response}"
    for name in ("weight_matrix", "bias_vector", "aloocv_loss_vector", "hyperparameter_vector"):
        if not np.all(np.isfinite(getattr(response, name))):
            return f"{name} not finite: {response}"
    return None


def answered_without_nan(response):
    """A fit with finite arrays or an error_response: never NaN as success."""
    return None if isinstance(response, vc.ErrorResponse) else finite_fit(response)


def error_matching(pattern):
    def check(response):
        if not isinstance(response, vc.ErrorResponse) or not re.fullmatch(pattern, response.message):
            return f"expected an error matching {pattern.pattern}, got {response}"
        return None
    return check


def class_frequencies(labels):
    def check(response):
        problem = finite_fit(response)
        if problem:
            return problem
        _, counts = np.unique(labels, return_counts=True)
        probabilities = softmax(np.append(response.bias_vector, 0.0)
                                if len(response.bias_vector) == len(counts) - 1 else response.bias_vector)
        if not np.allclose(probabilities, counts / len(labels), atol=1e-4):
            return f"class probabilities {probabilities} are not the frequencies {counts / len(labels)}"
        return None
    return check


INTERCEPT_ONLY_LABELS = np.array([0, 0, 1, 2, 2, 2, 1, 0, 2, 2], dtype=float)

# (name, request, check, seconds the answer may take)
REQUEST_TABLE = [
    ("a singular ridge fit of 96 bytes",
     glm(vc.LossLink.L2, [[1.0], [1.0]], [1e-300, 2e-300], [0.0], normalize=False), answered_without_nan, 10),
    ("a singular ridge fit with its hyperparameter chosen",
     glm(vc.LossLink.L2, [[1.0], [1.0]], [1e-300, 2e-300], [], normalize=False), answered_without_nan, 20),
    ("a constant design with its hyperparameter chosen",
     glm(vc.LossLink.L2, np.ones((6, 2)), [1.0, 2.0, 1.0, 2.0, 1.0, 2.0], [], normalize=False),
     answered_without_nan, 20),
    ("an intercept-only multinomial fit",
     glm(vc.LossLink.MULTINOMIAL_LOGISTIC, np.zeros((10, 0)), INTERCEPT_ONLY_LABELS, []),
     class_frequencies(INTERCEPT_ONLY_LABELS), 10),
    ("an intercept-only multinomial fit with a reference class",
     glm(vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE, np.zeros((10, 0)), INTERCEPT_ONLY_LABELS, []),
     class_frequencies(INTERCEPT_ONLY_LABELS), 10),
    ("2000 samples each its own class", each_its_own_class(2000), error_matching(MEMORY_ERROR), 10),
    ("unnormalized classification features of size 1e5",
     glm(vc.LossLink.MULTINOMIAL_LOGISTIC, classification_data()[0] * 1e5, classification_data()[1], [1.0],
         normalize=False), finite_fit, 20),
]


class RequestTableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = vc.VornServer(BINARY).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_request_table(self):
        for name, request, check, seconds in REQUEST_TABLE:
            with self.subTest(name):
                with self.server.connect(timeout=seconds) as connection:
                    problem = check(connection.send(request))
                    self.assertIsNone(problem)
                    self.assertIsNone(finite_fit(connection.send(SMALL_REQUEST)))


class UnitsTest(unittest.TestCase):
    """The chosen hyperparameters do not depend on the units of y; without
    normalization they scale with the units of the features; with it the
    fit does not depend on them at all. Every penalty is the square of its
    hyperparameter, so hyperparameters compare by magnitude."""

    @classmethod
    def setUpClass(cls):
        cls.server = vc.VornServer(BINARY).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def fit(self, request):
        response = self.server.send(request)
        self.assertIsNone(finite_fit(response))
        return response

    def assert_scaled(self, actual, expected, theta=1.0, weights=1.0, loss=1.0, rtol=1e-3, what=""):
        def close(a, e, name):
            a, e = np.abs(np.asarray(a, dtype=float)), np.abs(np.asarray(e, dtype=float))
            scale = max(np.max(e), np.finfo(float).tiny) if e.size else 1.0
            self.assertLessEqual(np.max(np.abs(a - e)) / scale if e.size else 0.0, rtol, f"{what} {name}: {a} {e}")
        close(actual.hyperparameter_vector, expected.hyperparameter_vector * theta, "hyperparameters")
        close(actual.weight_matrix, expected.weight_matrix * weights, "weights")
        close(actual.aloocv_value, expected.aloocv_value * loss, "ALO-CV value")
        close(actual.aloocv_loss_vector, expected.aloocv_loss_vector * loss, "ALO-CV losses")

    def test_the_units_of_y(self):
        X, y = regression_data()
        for normalize in (True, False):
            base = self.fit(glm(vc.LossLink.L2, X, y, [], normalize=normalize))
            for s in (1e-8, 1e-4, 1e4, 1e7, 1e8):
                with self.subTest(normalize=normalize, scale=s):
                    scaled = self.fit(glm(vc.LossLink.L2, X, y * s, [], normalize=normalize))
                    self.assert_scaled(scaled, base, weights=s, loss=s * s)

    def test_the_units_of_unnormalized_features(self):
        X, y = regression_data()
        Xc, labels = classification_data()
        for loss_link, features, targets in ((vc.LossLink.L2, X, y), (vc.LossLink.MULTINOMIAL_LOGISTIC, Xc, labels)):
            base = self.fit(glm(loss_link, features, targets, [], normalize=False))
            for s in (1e-150, 1e-8, 1e8, 1e150):
                with self.subTest(loss_link=loss_link, scale=s):
                    scaled = self.fit(glm(loss_link, features * s, targets, [], normalize=False))
                    self.assert_scaled(scaled, base, theta=s, weights=1 / s)

    def test_the_units_of_normalized_features(self):
        X, y = regression_data()
        Xc, labels = classification_data()
        for loss_link, features, targets in ((vc.LossLink.L2, X, y), (vc.LossLink.MULTINOMIAL_LOGISTIC, Xc, labels)):
            base = self.fit(glm(loss_link, features, targets, []))
            for s in (1e-300, 1e-150, 1e150, 1e154, 1e300):
                with self.subTest(loss_link=loss_link, scale=s):
                    scaled = self.fit(glm(loss_link, features * s, targets, []))
                    self.assert_scaled(scaled, base, weights=1 / s, rtol=1e-9)

    def test_given_hyperparameters_in_other_units(self):
        X, y = regression_data()
        base = self.fit(glm(vc.LossLink.L2, X, y, [2.0], normalize=False))
        scaled = self.fit(glm(vc.LossLink.L2, X * 1e6, y * 1e-6, [2.0e6], normalize=False))
        self.assert_scaled(scaled, base, theta=1e6, weights=1e-12, loss=1e-12, rtol=1e-9)


def send_long_fit(path):
    connection = vc.Connection(path, timeout=30)
    connection.send_bytes(LONG_FIT_BYTES)
    return connection


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.01)
    return condition()


def has_ended(pid):
    """True once the process is gone or a zombie (another process reaps it)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        return True


class StopDuringComputationTest(unittest.TestCase):
    def test_a_stop_signal_one_second_into_a_long_fit(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(sig.name):
                server = vc.VornServer(BINARY).start()
                try:
                    connection = send_long_fit(server.socket_path)
                    time.sleep(1.0)
                    signalled = time.monotonic()
                    server.process.send_signal(sig)
                    self.assertEqual(0, server.process.wait(10))
                    self.assertLess(time.monotonic() - signalled, 2.0)
                    self.assertFalse(os.path.exists(server.socket_path))
                    self.assertTrue(connection.is_closed_by_peer())
                    connection.close()
                finally:
                    server.close()

    def test_the_parent_dying_one_second_into_a_long_fit(self):
        directory = tempfile.TemporaryDirectory()
        path = os.path.join(directory.name, "vorn.sock")
        parent = subprocess.Popen(
            [sys.executable, "-c",
             "import subprocess, sys\n"
             "p = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)\n"
             "print(p.pid, flush=True)\n"
             "sys.stdin.read()\n",
             BINARY, "--unix_domain_socket", path, "--poll_parent"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            pid = int(parent.stdout.readline())
            self.assertTrue(wait_until(lambda: os.path.exists(path), 10))
            connection = send_long_fit(path)
            time.sleep(1.0)
            parent.kill()
            parent.wait()
            died = time.monotonic()
            # The poll runs once a second; the bound leaves room for a loaded
            # machine and the sanitizers' work at exit.
            self.assertTrue(wait_until(lambda: has_ended(pid), 10))
            self.assertLess(time.monotonic() - died, 4.0)
            self.assertFalse(os.path.exists(path))
            connection.close()
        finally:
            if parent.poll() is None:
                parent.kill()
                parent.wait()
            parent.stdin.close()
            parent.stdout.close()
            directory.cleanup()

    def test_a_parent_dead_before_start_up_is_noticed(self):
        # The server starts as an orphan: the process that would be its
        # parent has already exited when it starts.
        directory = tempfile.TemporaryDirectory()
        path = os.path.join(directory.name, "vorn.sock")
        launcher = subprocess.run(
            [sys.executable, "-c",
             "import os, sys, time\n"
             "read_end, write_end = os.pipe()\n"
             "if os.fork() == 0:\n"
             "    parent = os.getppid()\n"
             "    if os.fork() == 0:\n"
             "        while os.getppid() == parent: time.sleep(0.005)\n"
             "        os.write(write_end, f'{os.getpid()} {os.getppid()}\\n'.encode())\n"
             "        os.execv(sys.argv[1], sys.argv[1:])\n"
             "    os._exit(0)\n"
             "os.close(write_end)\n"
             "print(os.read(read_end, 100).decode().strip())\n",
             BINARY, "--unix_domain_socket", path, "--poll_parent"],
            capture_output=True, text=True, timeout=20)
        pid, reaper = (int(word) for word in launcher.stdout.split())
        try:
            if reaper != 1:
                self.skipTest(f"orphans are handed to process {reaper} here, not to the first process")
            self.assertTrue(wait_until(lambda: has_ended(pid), 10))
            self.assertFalse(os.path.exists(path))
        finally:
            if not has_ended(pid):
                os.kill(pid, signal.SIGKILL)
            directory.cleanup()

    def test_a_closed_client_abandons_its_request(self):
        with vc.VornServer(BINARY) as server:
            abandoning = send_long_fit(server.socket_path)
            time.sleep(1.0)
            abandoning.close()
            with server.connect(timeout=5) as waiting:
                self.assertIsNone(finite_fit(waiting.send(SMALL_REQUEST)))


class ResourceExhaustionTest(unittest.TestCase):
    def test_running_out_of_descriptors_and_recovering(self):
        def limit_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

        with vc.VornServer(BINARY, preexec_fn=limit_descriptors) as server:
            first = server.connect(timeout=10)
            self.assertIsNone(finite_fit(first.send(SMALL_REQUEST)))
            idle = [server.connect(timeout=10) for _ in range(70)]
            # Served while accepting fails.
            time.sleep(0.5)
            self.assertIsNone(finite_fit(first.send(SMALL_REQUEST)))
            self.assertIsNone(server.process.poll())
            # Half a second of retries every 100 ms, reported once.
            self.assertEqual(1, server.stderr_text().count("accept failed: Too many open files"),
                             server.stderr_text())
            # While the sessions of the closed connections release their
            # descriptors, the connections still queued are accepted, and a
            # new run of failures (with its own report) can begin before the
            # last are released.
            for connection in idle:
                connection.close()
            first.close()
            with server.connect(timeout=10) as again:
                self.assertIsNone(finite_fit(again.send(SMALL_REQUEST)))
            self.assertEqual(0, server.stop())
            self.assertFalse(os.path.exists(server.socket_path))

    @unittest.skipIf(is_sanitized(BINARY), "the address sanitizer cannot run under an address-space limit")
    def test_500_classes_name_the_memory_they_need(self):
        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))

        with vc.VornServer(BINARY, preexec_fn=limit_memory) as server:
            request = each_its_own_class(500)
            self.assertLess(len(vc.frame(vc.encode_request(request))), 4200)
            with server.connect(timeout=10) as connection:
                response = connection.send(request)
                self.assertIsInstance(response, vc.ErrorResponse)
                self.assertRegex(response.message, MEMORY_ERROR)
                self.assertIsNone(finite_fit(connection.send(SMALL_REQUEST)))


class StartUpRaceTest(unittest.TestCase):
    def test_the_socket_accepts_as_soon_as_its_file_exists(self):
        directory = tempfile.TemporaryDirectory()
        try:
            for attempt in range(200):
                path = os.path.join(directory.name, f"race-{attempt}.sock")
                process = subprocess.Popen([BINARY, "--unix_domain_socket", path], stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    # Spins, so that the connect follows the file's appearance at once.
                    deadline = time.monotonic() + 10
                    while not os.path.exists(path) and time.monotonic() < deadline:
                        pass
                    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    try:
                        client.connect(path)
                    except OSError as e:
                        self.fail(f"attempt {attempt}: {e}")
                    finally:
                        client.close()
                finally:
                    process.send_signal(signal.SIGTERM)
                    self.assertEqual(0, process.wait(10))
                self.assertFalse(os.path.exists(path))
            # Nothing is left in the directory: no temporary name stays behind.
            self.assertEqual([], os.listdir(directory.name))
        finally:
            directory.cleanup()


if __name__ == "__main__":
    unittest.main()
