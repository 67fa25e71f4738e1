"""Gaussian-process regression at fixed hyperparameters in numpy, written from
the model's formulas: the negative log marginal posterior F of (l, eta) and
the fitted quantities of a MAP fit, independent of the server."""

import numpy as np
import scipy.linalg as sla

RBF = 0


def distances(a, b):
    """Euclidean distances of the rows of a (n x d) and b (m x d)."""
    return np.sqrt(np.maximum(((a[:, None, :] - b[None, :, :]) ** 2).sum(axis=2), 0.0))


def kernel(kind, a, b, l):
    """Correlations: squared exponential for kind 0, exponential otherwise."""
    d = distances(a, b)
    return np.exp(-d * d / (2 * l * l)) if kind == RBF else np.exp(-d / l)


def kernel_derivative(kind, a, b, l):
    d = distances(a, b)
    k = kernel(kind, a, b, l)
    return k * d * d / l ** 3 if kind == RBF else k * d / l ** 2


class Fit:
    """The quantities of the model at theta = (l, eta); H is n x q (q may be 0)."""

    def __init__(self, kind, X, y, H, theta):
        l, eta = theta
        n = len(y)
        q = H.shape[1] if H.size else 0
        self.n, self.q = n, q
        K = kernel(kind, X, X, l)
        self.K_eta = K + eta * np.eye(n)
        self.L = np.linalg.cholesky(self.K_eta)
        G = np.linalg.inv(self.K_eta)
        self.G = G
        if q:
            self.whitened = sla.solve_triangular(self.L, H, lower=True)
            A = H.T @ G @ H
            self.A = A
            self.beta = np.linalg.solve(A, H.T @ G @ y)
            P = G - G @ H @ np.linalg.solve(A, H.T @ G)
            self.alpha = G @ (y - H @ self.beta)
        else:
            self.whitened = np.zeros((n, 0))
            self.A = np.zeros((0, 0))
            self.beta = np.zeros(0)
            P = G
            self.alpha = G @ y
        self.P = P
        self.s_squared = y @ P @ y
        W = P @ kernel_derivative(kind, X, X, l)
        self.sigma = np.array([[np.trace(W @ W), np.trace(W @ P), np.trace(W)],
                               [np.trace(W @ P), np.trace(P @ P), np.trace(P)],
                               [np.trace(W), np.trace(P), n - q]])

    def value(self):
        """F = 1/2 ln|K_eta| + 1/2 ln|A| + (n - q)/2 ln S^2 - 1/2 ln|Sigma|."""
        logdet_a = np.linalg.slogdet(self.A)[1] if self.q else 0.0
        return (0.5 * np.linalg.slogdet(self.K_eta)[1] + 0.5 * logdet_a
                + 0.5 * (self.n - self.q) * np.log(self.s_squared) - 0.5 * np.linalg.slogdet(self.sigma)[1])

    def packed_cholesky(self):
        """The lower factor packed column by column."""
        return np.concatenate([self.L[j:, j] for j in range(self.n)])


def objective(kind, X, y, H, log_posterior):
    """F over u = (ln l, ln eta); minus (u0 + u1) with the log-Jacobian switch."""
    def f(u):
        value = Fit(kind, X, y, H, np.exp(u)).value()
        return value - (u[0] + u[1]) if log_posterior else value
    return f


def gradient(f, x, h=1e-5):
    x = np.asarray(x, dtype=float)
    g = np.zeros(len(x))
    for k in range(len(x)):
        e = np.zeros(len(x))
        e[k] = h
        g[k] = (f(x + e) - f(x - e)) / (2 * h)
    return g


def hessian(f, x, h=1e-4):
    """Second differences of the value, symmetric."""
    x = np.asarray(x, dtype=float)
    m = len(x)
    out = np.zeros((m, m))
    for i in range(m):
        for j in range(m):
            ei = np.zeros(m)
            ej = np.zeros(m)
            ei[i] = h
            ej[j] = h
            out[i, j] = (f(x + ei + ej) - f(x + ei - ej) - f(x - ei + ej) + f(x - ei - ej)) / (4 * h * h)
    return 0.5 * (out + out.T)


def predictive_precision(kind, X, H, Xs, Hs, theta):
    """Lambda = (S22 + C A^-1 C^T)^-1 of the new points."""
    fit = Fit(kind, X, np.zeros(len(X)), H, theta)
    l, eta = theta
    Kx = kernel(kind, X, Xs, l)
    S22 = kernel(kind, Xs, Xs, l) + eta * np.eye(len(Xs)) - Kx.T @ fit.G @ Kx
    if fit.q:
        C = Hs - Kx.T @ fit.G @ H
        S22 = S22 + C @ np.linalg.solve(fit.A, C.T)
    return np.linalg.inv(S22)
