"""The polymorphic archivers that the model sources register before main must
be linked into the real server binary: a translation unit that nothing
references would otherwise be dropped by the linker, and with it its
registration. The archiver template is instantiated only by a registration,
so its symbols in the binary show that the registering unit is there."""

import os
import shutil
import subprocess
import unittest

REGISTERED_ARCHIVERS = [
    ("telka::mdll::multilinear_loss_link", "telka::mdll::multinomial_logistic_loss_link"),
    ("telka::mdlsr::pseudo_regularizer", "telka::mdlsr::pseudo_elastic_net_regularizer"),
    ("telka::optj::objective", "telka::glmsj::cost_objective"),
]


@unittest.skipIf(shutil.which("nm") is None, "nm is not installed")
class BinaryRegistrationTest(unittest.TestCase):
    def test_every_archiver_is_linked_into_the_server(self):
        symbols = subprocess.run(
            ["nm", "-C", os.environ["VORN_BINARY"]], check=True, capture_output=True, text=True
        ).stdout
        for base, concrete in REGISTERED_ARCHIVERS:
            with self.subTest(concrete=concrete):
                self.assertIn(f"telka::srzb::vclass_archiver_impl<{base}, {concrete}>::read(", symbols)

    def test_an_unregistered_class_has_no_archiver(self):
        symbols = subprocess.run(
            ["nm", "-C", os.environ["VORN_BINARY"]], check=True, capture_output=True, text=True
        ).stdout
        self.assertNotIn("telka::mdll::l2_loss_link>::read(", symbols)


if __name__ == "__main__":
    unittest.main()
