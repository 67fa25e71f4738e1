"""One multinomial logistic regression fit at a fixed ridge penalty on the
benchmark's data: scikit-learn's LogisticRegression(C), bias fitted and not
penalized, the same model as one inner weight fit of vorn's at theta with
C = 1 / (2 theta^2).

Usage: logistic_fit.py DATA_F64 N P C REPETITIONS
DATA_F64 holds N rows of P features and the class index as native doubles.
Prints the median fit time and processor time.
"""
import sys
import time
import warnings

import numpy as np
from sklearn.linear_model import LogisticRegression

warnings.filterwarnings("ignore")
path, n, p = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
c, repetitions = float(sys.argv[4]), int(sys.argv[5])
d = np.fromfile(path).reshape(n, p + 1)
X, y = d[:, :-1], d[:, -1]
times, cpu = [], []
for _ in range(repetitions):
    start, start_cpu = time.perf_counter(), time.process_time()
    LogisticRegression(C=c, max_iter=10000).fit(X, y)
    times.append(time.perf_counter() - start)
    cpu.append(time.process_time() - start_cpu)
print("seconds", sorted(times)[len(times) // 2])
print("cpu_seconds", sorted(cpu)[len(cpu) // 2])
