"""End-to-end tests that a server whose standard output or error is a pipe
its parent never reads still stops within a second of a stop signal or of
its parent's death, with its socket file removed and exit status 0. The
trace lines of sparse fits fill standard output; the panic lines of refused
requests fill standard error; then the server blocks in a write to the
full pipe, where no handler of the event loop can run."""

import ctypes
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

import vorn_client as vc

BINARY = os.environ.get("VORN_BINARY", "vorn")


def sparse_fit():
    # A 12 x 3 elastic-net fit: a few kilobytes of trace lines each.
    rng = np.random.RandomState(0)
    X = rng.normal(size=(12, 3))
    y = X @ np.array([1.0, 0.0, -0.5]) + 0.1 * rng.normal(size=12)
    return vc.FitGlmRequest(vc.LossLink.L2, 2, True, True, X, y, np.zeros(0))


def panicking_request():
    # An unsupported regularizer: one panic line on standard error each.
    X = np.ones((4, 1))
    return vc.FitGlmRequest(vc.LossLink.L2, 3, False, True, X, np.ones(4), np.array([1.0]))


class UnreadOutputTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="vorn-test-")
        self.path = os.path.join(self.directory.name, "vorn.sock")

    def tearDown(self):
        self.directory.cleanup()

    def wedge(self, request, most):
        """Sends request until an answer does not come within a few seconds:
        the server is blocked in a write to its unread pipe."""
        with vc.Connection(self.path, timeout=5.0) as connection:
            for sent in range(most):
                try:
                    connection.send(request)
                except (socket.timeout, TimeoutError):
                    return
        self.fail(f"{most} requests answered: the pipe never filled")

    def start(self, *args, **pipes):
        process = subprocess.Popen([BINARY, "--unix_domain_socket", self.path, *args], stdin=subprocess.DEVNULL,
                                   **pipes)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.path):
            self.assertLess(time.monotonic(), deadline, "vorn did not start")
            time.sleep(0.01)
        time.sleep(0.1)
        return process

    def assert_stops_on_sigterm(self, process):
        signalled = time.monotonic()
        process.send_signal(signal.SIGTERM)
        self.assertEqual(0, process.wait(timeout=10))
        self.assertLess(time.monotonic() - signalled, 1.0)
        self.assertFalse(os.path.exists(self.path))

    def test_unread_standard_output_or_error(self):
        # Trace lines of sparse fits fill standard output; panic lines of
        # refused requests fill standard error.
        for name, request, most in (("standard output", sparse_fit, 200),
                                    ("standard error", panicking_request, 5000)):
            with self.subTest(name):
                process = self.start(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    self.wedge(request(), most)
                    self.assertIsNone(process.poll())
                    self.assert_stops_on_sigterm(process)
                finally:
                    process.kill()
                    process.wait()
                    process.stdout.close()
                    process.stderr.close()

    def test_parent_death_with_unread_standard_output(self):
        # The parent starts the server on pipes it hands to this process,
        # then exits; this process, the orphan's reaper, keeps the read ends
        # open and never reads them.
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_CHILD_SUBREAPER = 36
        self.assertEqual(0, libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0))
        out_read, out_write = os.pipe()
        pid = None
        status = None
        try:
            parent = subprocess.Popen(
                [sys.executable, "-c",
                 "import subprocess, sys\n"
                 "out = int(sys.argv[1])\n"
                 "p = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL, stdout=out, stderr=out)\n"
                 "print(p.pid, flush=True)\n"
                 "sys.stdin.readline()\n",
                 str(out_write), BINARY, "--unix_domain_socket", self.path, "--poll_parent"],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, pass_fds=(out_write,))
            os.close(out_write)
            out_write = -1
            pid = int(parent.stdout.readline())
            deadline = time.monotonic() + 10
            while not os.path.exists(self.path):
                self.assertLess(time.monotonic(), deadline, "vorn did not start")
                time.sleep(0.01)
            time.sleep(0.1)
            self.wedge(sparse_fit(), 200)
            parent.stdin.close()
            self.assertEqual(0, parent.wait(timeout=10))
            parent.stdout.close()
            died = time.monotonic()
            while status is None and time.monotonic() < died + 10:
                done, raw = os.waitpid(pid, os.WNOHANG)
                if done == pid:
                    status = os.waitstatus_to_exitcode(raw)
                time.sleep(0.02)
            self.assertEqual(0, status)
            # The parent is looked for once a second, then the grace period.
            self.assertLess(time.monotonic() - died, 2.0)
            self.assertFalse(os.path.exists(self.path))
        finally:
            if pid is not None and status is None:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            if out_write >= 0:
                os.close(out_write)
            os.close(out_read)


if __name__ == "__main__":
    unittest.main()
