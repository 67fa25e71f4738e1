"""Ridge regression with the penalty chosen by leave-one-out, on the
benchmark's data: scikit-learn's RidgeCV over 61 penalties on a log grid
(its efficient leave-one-out, on the n x n side for wide data), and the
least work the problem needs in numpy: one eigendecomposition of the
smaller of the standardized Gram matrix and kernel, then the leave-one-out
residual sum of squares minimized in log penalty by Brent's method.

Usage: ridge_cv.py DATA_F64 N P REPETITIONS
DATA_F64 holds N rows of P features and the target as native doubles.
Prints each program's median fit time, after one untimed fit that brings
in its pages and the libraries' buffers, and the penalty it chose.
"""
import sys
import time

import numpy as np
from scipy.optimize import minimize_scalar
from sklearn.linear_model import RidgeCV

path, n, p, repetitions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
d = np.fromfile(path).reshape(n, p + 1)
X, y = d[:, :-1], d[:, -1]


def least_work():
    Xs = (X - X.mean(0)) / X.std(0)
    yc = y - y.mean()
    if p <= n:
        s, V = np.linalg.eigh(Xs.T @ Xs)
        Z = Xs @ V
        c, Z2 = Z.T @ yc, Z * Z

        def press(lt):
            d1 = 1.0 / (s + np.exp(lt))
            r = (yc - Z @ (c * d1)) / (1.0 - 1.0 / n - Z2 @ d1)
            return r @ r
    else:
        # Kernel side: I - hat = U diag(t / (s + t)) U^T off the constant.
        s, U = np.linalg.eigh(Xs @ Xs.T)
        keep = np.abs(U.sum(0)) < 1e-6 * np.sqrt(n)
        s, U = s[keep], U[:, keep]
        c, U2 = U.T @ yc, U * U

        def press(lt):
            shrink = np.exp(lt) / (s + np.exp(lt))
            r = (U @ (c * shrink)) / (U2 @ shrink)
            return r @ r
    return np.exp(minimize_scalar(press, bracket=(-5.0, 5.0), method="brent").x)


def ridgecv():
    return RidgeCV(alphas=np.logspace(-3, 3, 61)).fit(X, y).alpha_


for name, f in (("least_work", least_work), ("ridgecv", ridgecv)):
    f()
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        penalty = f()
        times.append(time.perf_counter() - start)
    print(name + "_s", sorted(times)[len(times) // 2])
    print(name + "_penalty", penalty)
print("seconds", 0)
