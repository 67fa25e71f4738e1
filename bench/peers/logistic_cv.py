"""Multinomial logistic regression with the penalty chosen by 5-fold
cross-validation over 10 penalties, on the benchmark's data: scikit-learn's
LogisticRegressionCV(Cs=10, cv=5), bias fitted.

Usage: logistic_cv.py DATA_F64 N P REPETITIONS
DATA_F64 holds N rows of P features and the class index as native doubles.
Prints the median fit time and processor time of REPETITIONS fits after one
untimed fit, and the penalty C chosen.
"""
import sys
import time
import warnings

import numpy as np
from sklearn.linear_model import LogisticRegressionCV

warnings.filterwarnings("ignore")
path, n, p, repetitions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
d = np.fromfile(path).reshape(n, p + 1)
X, y = d[:, :-1], d[:, -1]
LogisticRegressionCV(Cs=10, cv=5).fit(X, y)
times, cpu = [], []
for _ in range(repetitions):
    start, start_cpu = time.perf_counter(), time.process_time()
    model = LogisticRegressionCV(Cs=10, cv=5).fit(X, y)
    times.append(time.perf_counter() - start)
    cpu.append(time.process_time() - start_cpu)
print("seconds", sorted(times)[len(times) // 2])
print("cpu_seconds", sorted(cpu)[len(cpu) // 2])
print("peer_C", model.C_[0])
