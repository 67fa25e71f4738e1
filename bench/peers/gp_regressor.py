"""scikit-learn's GaussianProcessRegressor on Friedman #1 data.

Usage: gp_regressor.py N DATA_OUT REPETITIONS
Writes make_friedman1(N, n_features=5, noise=1, random_state=0) to DATA_OUT as N rows of
six native doubles (five features, then the target), fits
ConstantKernel() * RBF() + WhiteKernel() with normalize_y=True and no restarts,
and prints the median fit time as "seconds <value>", the process's peak
resident size after the fits as "peak_rss_bytes <value>", the fitted length
scale and noise-to-signal ratio, and the median time of one numpy Cholesky
factorization of an n x n kernel matrix as "cholesky_seconds <value>".
"""
import resource
import sys
import time

import numpy as np
from sklearn.datasets import make_friedman1
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF, ConstantKernel, WhiteKernel

n = int(sys.argv[1])
repetitions = int(sys.argv[3])
X, y = make_friedman1(n_samples=n, n_features=5, noise=1.0, random_state=0)
np.hstack([X, y[:, None]]).astype(np.float64).tofile(sys.argv[2])

times = []
for _ in range(repetitions):
    model = GaussianProcessRegressor(ConstantKernel() * RBF() + WhiteKernel(), normalize_y=True,
                                     n_restarts_optimizer=0)
    start = time.perf_counter()
    model.fit(X, y)
    times.append(time.perf_counter() - start)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
kernel = model.kernel_
print("seconds", sorted(times)[len(times) // 2])
print("peak_rss_bytes", peak)
print("length_scale", kernel.k1.k2.length_scale)
print("noise_ratio", kernel.k2.noise_level / kernel.k1.k1.constant_value)

# The yardstick: one factorization of the kernel matrix at the fitted
# hyperparameters (the fit's own matrix), timed after the fit so that it does
# not enter the peak above.
d2 = np.sum(X * X, axis=1)
k = np.exp(-0.5 * np.maximum(d2[:, None] + d2[None, :] - 2.0 * X @ X.T, 0.0) / kernel.k1.k2.length_scale ** 2)
k[np.diag_indices(n)] += kernel.k2.noise_level / kernel.k1.k1.constant_value
cholesky = []
for _ in range(max(3, repetitions)):
    start = time.perf_counter()
    np.linalg.cholesky(k)
    cholesky.append(time.perf_counter() - start)
print("cholesky_seconds", sorted(cholesky)[len(cholesky) // 2])
