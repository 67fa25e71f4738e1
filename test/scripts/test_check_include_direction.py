"""Tests of the include-direction check on small trees made for each case."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                       "check_include_direction.py")

SUBSYSTEMS = """set(VORN_SUBSYSTEMS low service high engine)
set(VORN_DIRS_low base math_backend linear_algebra)
set(VORN_DIRS_service computation_server/service)
set(VORN_DIRS_high model glm glm/sparse)
set(VORN_DIRS_engine computation_server/engine)
"""


class IncludeDirectionTest(unittest.TestCase):
    def tree(self, files):
        """A repository with the subsystems above and the given files."""
        root = tempfile.mkdtemp(prefix="include-direction-")
        self.addCleanup(subprocess.run, ["rm", "-rf", root])
        files = dict(files)
        files["cmake/subsystems.cmake"] = SUBSYSTEMS
        files.setdefault("src/base/low.hpp", "#pragma once\n")
        files.setdefault("src/glm/high.hpp", '#pragma once\n#include "base/low.hpp"\n')
        files.setdefault("src/math_backend/blas.hpp", "#pragma once\n")
        files.setdefault("src/linear_algebra/product.hpp", '#pragma once\n#include "math_backend/blas.hpp"\n')
        files.setdefault("src/computation_server/engine/request_processor.hpp", "#pragma once\n")
        files.setdefault("src/computation_server/engine/fit.hpp", "#pragma once\n")
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        return root

    def check(self, root):
        run = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return run.returncode, run.stdout.splitlines()

    def test_includes_of_earlier_and_own_subsystems_pass(self):
        fit = '#include "glm/high.hpp"\n#include "base/low.hpp"\n#include <map>\n'
        root = self.tree({"src/glm/sparse/fit.cpp": fit})
        self.assertEqual(self.check(root), (0, []))

    def test_a_planted_upward_include_fails_and_is_named(self):
        root = self.tree({"src/base/low.cpp": '#include "base/low.hpp"\n\n#include "glm/high.hpp"\n'})
        code, lines = self.check(root)
        self.assertEqual(code, 1)
        self.assertEqual(lines, ["src/base/low.cpp:3: low includes glm/high.hpp of the later subsystem high"])

    def test_test_files_are_checked_against_the_directory_they_mirror(self):
        root = self.tree({"test/base/low_test.cpp": '#include "glm/high.hpp"\n',
                          "test/testing/support.hpp": '#include "computation_server/engine/fit.hpp"\n'})
        code, lines = self.check(root)
        self.assertEqual(code, 1)
        self.assertEqual(lines, ["test/base/low_test.cpp:1: low includes glm/high.hpp of the later subsystem high"])

    def test_only_the_request_processor_interface_passes_from_the_engine_to_the_service(self):
        allowed = self.tree({"src/computation_server/service/session.cpp":
                             '#include "computation_server/engine/request_processor.hpp"\n'})
        self.assertEqual(self.check(allowed), (0, []))
        other = self.tree({"src/computation_server/service/session.cpp":
                           '#include "computation_server/engine/fit.hpp"\n'})
        self.assertEqual(self.check(other)[0], 1)
        # The exception is the service's: a foundation may not include it.
        below = self.tree({"src/base/low.cpp": '#include "computation_server/engine/request_processor.hpp"\n'})
        self.assertEqual(self.check(below)[0], 1)

    def test_model_code_reaches_the_math_library_only_through_linear_algebra(self):
        through = self.tree({"src/glm/sparse/fit.cpp": '#include "linear_algebra/product.hpp"\n',
                             "src/model/fit.cpp": '#include "linear_algebra/product.hpp"\n'})
        self.assertEqual(self.check(through), (0, []))
        message = "includes math_backend/blas.hpp: model code reaches math_backend only through linear_algebra"
        for path in ("src/glm/sparse/fit.cpp", "src/model/fit.cpp", "test/glm/fit_test.cpp"):
            with self.subTest(path=path):
                planted = self.tree({path: '#include "base/low.hpp"\n#include "math_backend/blas.hpp"\n'})
                self.assertEqual(self.check(planted), (1, [f"{path}:2: {message}"]))

    def test_names_outside_src_are_not_headers_of_a_subsystem(self):
        root = self.tree({"src/base/low.cpp": '#include "glm/missing.hpp"\n#include "testing/helper.hpp"\n'})
        self.assertEqual(self.check(root), (0, []))


if __name__ == "__main__":
    unittest.main()
