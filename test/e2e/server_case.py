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
