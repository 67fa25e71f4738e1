#!/usr/bin/env python3
"""Checks the layering of the sources: no file includes a header of a later
subsystem than its own, in the build order of cmake/subsystems.cmake.

Usage: check_include_direction.py [ROOT]   (ROOT: the repository, default ..)

A file under src/ or test/ belongs to the subsystem whose directory is the
longest prefix of its path below src/ or test/ (test/ mirrors src/); files of
no subsystem (the entry point, shared test support) are not checked. An
include "x/y.hpp" that names a file under src/ belongs to the subsystem of
x/y.hpp. The one exception is the request-processor interface: the service
dispatches every decoded request through it, the engine implements it, and it
is header-only so that the service links no engine code.

Model code (src/glm, src/model and the tests mirroring them) reaches the
math library only through linear_algebra: it includes nothing from
math_backend, although both sit in subsystems it may depend on.

Prints one line per upward or forbidden include and exits 1 when there is any.
"""

import os
import re
import sys

# (included header, the subsystem that may include it although it is later)
ALLOWED = {
    ("computation_server/engine/request_processor.hpp", "service"),
    ("computation_server/engine/process_request.hpp", "service"),
}

# (directories below src/ or test/, header directory they may not include)
FORBIDDEN = (
    (("glm", "model"), "math_backend"),
)

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".cc")


def read_subsystems(root):
    """The subsystems in build order and the directories of each."""
    with open(os.path.join(root, "cmake", "subsystems.cmake")) as f:
        text = f.read()
    order = re.search(r"set\(VORN_SUBSYSTEMS\s+([^)]*)\)", text).group(1).split()
    directories = {s: re.search(r"set\(VORN_DIRS_%s\s+([^)]*)\)" % s, text).group(1).split() for s in order}
    return order, directories


def subsystem_of(path, directories):
    """The subsystem whose directory is the longest prefix of path, or None."""
    best, best_length = None, 0
    for subsystem, dirs in directories.items():
        for d in dirs:
            if (path == d or path.startswith(d + "/")) and len(d) > best_length:
                best, best_length = subsystem, len(d)
    return best


def under(path, directory):
    return path == directory or path.startswith(directory + "/")


def forbidden_include(path, header):
    """The message for an include that the rules above forbid, or None."""
    for directories, banned in FORBIDDEN:
        if under(header, banned) and any(under(path, d) for d in directories):
            return f"includes {header}: model code reaches {banned} only through linear_algebra"
    return None


def upward_includes(root):
    order, directories = read_subsystems(root)
    rank = {s: i for i, s in enumerate(order)}
    found = []
    for top in ("src", "test"):
        base = os.path.join(root, top)
        for directory, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, base).replace(os.sep, "/")
                own = subsystem_of(relative, directories)
                if own is None:
                    continue
                with open(path, errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or not os.path.isfile(os.path.join(root, "src", m.group(1))):
                            continue
                        header = m.group(1)
                        forbidden = forbidden_include(relative, header)
                        if forbidden is not None:
                            found.append(f"{os.path.relpath(path, root)}:{number}: {forbidden}")
                            continue
                        theirs = subsystem_of(header, directories)
                        if theirs is None or rank[theirs] <= rank[own] or (header, own) in ALLOWED:
                            continue
                        found.append(f"{os.path.relpath(path, root)}:{number}: {own} includes {header} of the later "
                                     f"subsystem {theirs}")
    return found


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = upward_includes(root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
