"""A test case class whose tests share one server, started before the first
test of the class and stopped after the last."""

import unittest

import vorn_client as vc


class ServerTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = vc.VornServer().start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def send_expecting(self, response_type, request):
        """The response to request, which must be of response_type (an error
        response fails the test with its message)."""
        response = self.server.send(request)
        self.assertIsInstance(response, response_type, getattr(response, "message", ""))
        return response
