"""The README's Python example, taken from README.md and run as it stands
there, against the binary under test."""

import os
import pathlib
import re
import subprocess
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def readme_example():
    """The first python code block of the README's "Using vorn from Python"."""
    text = (ROOT / "README.md").read_text()
    section = text.split("\n## Using vorn from Python\n", 1)
    if len(section) != 2:
        raise AssertionError("README.md has no section 'Using vorn from Python'")
    block = re.search(r"^```python\n(.*?)^```$", section[1], flags=re.S | re.M)
    if block is None:
        raise AssertionError("the section has no python code block")
    return block.group(1)


class ReadmeExampleTest(unittest.TestCase):
    def test_the_example_runs_as_written(self):
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(ROOT / "client" / "python"), env.get("PYTHONPATH")]))
        result = subprocess.run([sys.executable, "-c", readme_example()], cwd=ROOT, env=env, capture_output=True,
                                text=True, timeout=120)
        self.assertEqual(0, result.returncode, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(["ridge:", "ridge:", "gp:", "refused:"], [line.split(" ")[0] for line in lines])
        self.assertEqual("refused: feature_matrix has 50 rows but target_vector has 10 entries", lines[3])


if __name__ == "__main__":
    unittest.main()
