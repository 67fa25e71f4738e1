"""A multinomial logistic ridge fit with the strength chosen by ALO-CV, as a
given server binary answers it through the project's Python client: the
benchmarks time an earlier build beside the current one in the same run.

Usage: vorn_fit_glm.py BINARY DATA_F64 N P REPETITIONS
DATA_F64 holds N rows of P features and the class index as native doubles.
Prints the median time of REPETITIONS requests (sending and answering) after
one untimed request (none when REPETITIONS is 1: a request that takes a
minute is timed cold), the server's processor time of the median request
(on a loaded machine the wall-clock time measures the load as much as the
fit), and the strength chosen.
"""
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "client", "python"))
import vorn_client as vc  # noqa: E402

binary, path, n, p = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
repetitions = max(1, int(sys.argv[5]))
d = np.fromfile(path).reshape(n, p + 1)
request = vc.FitGlmRequest(loss_link=vc.LossLink.MULTINOMIAL_LOGISTIC, regularizer=vc.Regularizer.RIDGE,
                           normalize_features=False, with_bias=True, feature_matrix=np.ascontiguousarray(d[:, :-1]),
                           target_vector=np.ascontiguousarray(d[:, -1]))


def server_cpu_seconds(pid):
    # User and system time of the process, fields 14 and 15 of its stat line.
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


times = []
with vc.VornServer(binary) as server:
    # A fit of a large design takes longer than the client's usual time-out.
    connection = server.connect(timeout=None)
    if repetitions > 1:
        response = connection.call(request)
    for _ in range(repetitions):
        start, cpu = time.perf_counter(), server_cpu_seconds(server.process.pid)
        response = connection.call(request)
        times.append((time.perf_counter() - start, server_cpu_seconds(server.process.pid) - cpu))
    connection.close()
median = sorted(times)[len(times) // 2]
print("seconds", median[0])
print("cpu_seconds", median[1])
print("theta", response.hyperparameter_vector[0])
