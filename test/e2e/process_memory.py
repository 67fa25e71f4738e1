"""The peak resident memory of a server process, for tests that check that
no request took more than a request may: the 4 GiB that the server's
workspace messages name as the most a request may take."""

REQUEST_LIMIT_BYTES = 4 << 30


def peak_resident_bytes(pid):
    """The process's peak resident set (VmHWM), in bytes."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no VmHWM line for process {pid}")
