"""scikit-learn's BayesianRidge on the benchmark's data.

Usage: bayesian_ridge.py DATA_CSV REPETITIONS
Prints the median fit time as "seconds <value>" and the fitted noise variance.
"""
import sys
import time

import numpy as np
from sklearn.linear_model import BayesianRidge

data = np.loadtxt(sys.argv[1], delimiter=",")
repetitions = int(sys.argv[2])
X, y = data[:, :-1], data[:, -1]
times = []
for _ in range(repetitions):
    start = time.perf_counter()
    model = BayesianRidge(fit_intercept=False).fit(X, y)
    times.append(time.perf_counter() - start)
print("seconds", sorted(times)[len(times) // 2])
print("noise_variance", 1.0 / model.alpha_)
