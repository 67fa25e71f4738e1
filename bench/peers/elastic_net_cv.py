"""scikit-learn's ElasticNetCV on the benchmark's data.

Usage: elastic_net_cv.py DATA_BIN ROWS COLUMNS REPETITIONS
DATA_BIN holds ROWS rows of COLUMNS features followed by the target, as raw
native doubles. The model is standardized features, then ElasticNetCV over
seven l1 ratios with 5-fold cross-validation. Prints the median fit time as
"seconds <value>" and the number of nonzero weights.
"""
import sys
import time

import numpy as np
from sklearn.linear_model import ElasticNetCV
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

path, rows, columns, repetitions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
data = np.fromfile(path, dtype=np.float64).reshape(rows, columns + 1)
X, y = data[:, :-1], data[:, -1]
times = []
for _ in range(repetitions):
    start = time.perf_counter()
    model = make_pipeline(
        StandardScaler(), ElasticNetCV(l1_ratio=[0.1, 0.5, 0.7, 0.9, 0.95, 0.99, 1.0], cv=5, max_iter=5000)
    ).fit(X, y)
    times.append(time.perf_counter() - start)
print("seconds", sorted(times)[len(times) // 2])
print("nonzero_weights", np.count_nonzero(model[-1].coef_))
