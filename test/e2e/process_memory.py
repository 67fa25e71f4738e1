"""The peak resident memory of a server process, for tests that check that
no request took more than a request may: the 4 GiB that the server's
workspace messages name as the most a request may take."""

import subprocess

REQUEST_LIMIT_BYTES = 4 << 30


def is_sanitized(binary):
    """Whether the binary is built with the address sanitizer: it cannot run
    under an address-space limit, and its resident memory (freed blocks held
    in quarantine, redzones around every allocation) is no measure of what
    the server itself keeps."""
    try:
        linked = subprocess.run(["ldd", binary], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.SubprocessError):
        return True
    return "libasan" in linked


def peak_resident_bytes(pid):
    """The process's peak resident set (VmHWM), in bytes."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no VmHWM line for process {pid}")
