"""A test case class whose tests share one server, started before the first
test of the class and stopped after the last."""

import os
import unittest

import vorn_client as vc

# Seconds to wait for each response: the client's default unless the build
# says its server runs slower (instrumented builds run several times slower).
REQUEST_TIMEOUT = float(os.environ.get("VORN_TEST_REQUEST_TIMEOUT", "60"))
# The factor by which such a build's server takes longer to reach its next
# check for a stop: bounds on how soon a stop takes effect scale by it.
STOP_TIME_SCALE = float(os.environ.get("VORN_TEST_STOP_TIME_SCALE", "1"))


class ServerTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = vc.VornServer(request_timeout=REQUEST_TIMEOUT).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def send_expecting(self, response_type, request):
        """The response to request, which must be of response_type (an error
        response fails the test with its message)."""
        response = self.server.send(request)
        self.assertIsInstance(response, response_type, getattr(response, "message", ""))
        return response
