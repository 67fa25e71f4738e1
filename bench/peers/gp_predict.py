"""scikit-learn's GaussianProcessRegressor.predict on Friedman #1 data, and the
least work of the Bayesian mixture prediction in numpy.

Usage: gp_predict.py N DATA_OUT NEW_OUT REPETITIONS [LENGTH_SCALES_IN]
Writes make_friedman1(N, noise=1, random_state=0) to DATA_OUT and
make_friedman1(1000, noise=1, random_state=1) to NEW_OUT (rows of eleven
native doubles: ten features, then the target), fits
ConstantKernel() * RBF() + WhiteKernel() with normalize_y=True, and prints the
median times of predict (mean only, return_std=True, return_cov=True) as
"seconds", "std_seconds" and "cov_seconds", and the least work of the MAP
density (a triangular solve and a rank-n product of the n x 1000 block, a
Cholesky factorization and a triangular inverse of order 1000, after the
exponentials) as "map_pdf_least_seconds".

With LENGTH_SCALES_IN (K native doubles) it also times the least work of a
mixture prediction over K components in place: the squared distances once,
then per component one scaled exponential pass over the N x 1000 block and
one matrix-vector product ("mixture_mean_seconds"), plus one level-3
triangular solve of the block ("mixture_pdf_seconds").
"""
import sys
import time

import numpy as np
import scipy.linalg.blas as blas
import scipy.linalg.lapack as lapack
from sklearn.datasets import make_friedman1
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF, ConstantKernel, WhiteKernel

n = int(sys.argv[1])
repetitions = int(sys.argv[4])
X, y = make_friedman1(n_samples=n, noise=1.0, random_state=0)
Xs, ys = make_friedman1(n_samples=1000, noise=1.0, random_state=1)
np.hstack([X, y[:, None]]).astype(np.float64).tofile(sys.argv[2])
np.hstack([Xs, ys[:, None]]).astype(np.float64).tofile(sys.argv[3])

model = GaussianProcessRegressor(ConstantKernel() * RBF() + WhiteKernel(), normalize_y=True, n_restarts_optimizer=0)
model.fit(X, y)


def median(run, clock=time.perf_counter):
    """The median time of run by clock: wall time, or with time.process_time
    the process's processor time, the figure to set beside the engine's on
    one thread when the machine is loaded."""
    times = []
    for _ in range(repetitions):
        start = clock()
        run()
        times.append(clock() - start)
    return sorted(times)[len(times) // 2]


print("seconds", median(lambda: model.predict(Xs)))
print("std_seconds", median(lambda: model.predict(Xs, return_std=True)))
print("cov_seconds", median(lambda: model.predict(Xs, return_cov=True)))
print("cov_cpu_seconds", median(lambda: model.predict(Xs, return_cov=True), time.process_time))

# The least work of a MAP density of the 1000 new points, in place: one
# exponential pass over the squared distances of the n x 1000 block and of
# the 1000 x 1000 block, one level-3 triangular solve of the n x 1000 block,
# one symmetric rank-n product of it, one Cholesky factorization and one
# triangular inverse of order 1000.
train_factor = np.asfortranarray(np.linalg.cholesky(model.kernel_(X)))
cross_distances = np.asfortranarray(((X[:, None, :] - Xs[None, :, :]) ** 2).sum(-1))
new_distances = np.asfortranarray(((Xs[:, None, :] - Xs[None, :, :]) ** 2).sum(-1))
cross = np.empty_like(cross_distances)
conditional = np.empty_like(new_distances)


def map_density():
    np.multiply(cross_distances, -0.5, out=cross)
    np.exp(cross, out=cross)
    np.multiply(new_distances, -0.5, out=conditional)
    np.exp(conditional, out=conditional)
    blas.dtrsm(1.0, train_factor, cross, lower=1, overwrite_b=1)
    gram = blas.dsyrk(1.0, cross, trans=1, lower=1)
    gram += 1e3 * np.eye(len(Xs))
    factor, _ = lapack.dpotrf(gram, lower=1, overwrite_a=1)
    lapack.dtrtri(factor, lower=1, overwrite_c=1)


print("map_pdf_least_seconds", median(map_density))
print("map_pdf_least_cpu_seconds", median(map_density, time.process_time))

if len(sys.argv) > 5:
    scales = np.fromfile(sys.argv[5], dtype=np.float64)
    alpha = np.asfortranarray(np.ones(n))
    # Any nonsingular lower factor costs the same to solve with.
    factor = np.asfortranarray(np.linalg.cholesky(np.exp(-0.5 * ((X[:, None, :] - X[None, :, :]) ** 2).sum(-1)) +
                                                  np.eye(n)))
    block = np.empty((n, 1000), order="F")

    def mixture(pdf):
        s = np.asfortranarray(((X[:, None, :] - Xs[None, :, :]) ** 2).sum(-1))
        mean = np.zeros(1000)
        for l in scales:
            np.multiply(s, -0.5 / l / l, out=block)
            np.exp(block, out=block)
            mean += block.T @ alpha
            if pdf:
                blas.dtrsm(1.0, factor, block, lower=1, overwrite_b=1)
        return mean

    print("mixture_mean_seconds", median(lambda: mixture(False)))
    print("mixture_pdf_seconds", median(lambda: mixture(True)))
