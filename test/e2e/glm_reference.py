"""Reference computations for the dense GLM fit, written from the model's
formulas with numpy and scipy only.

The server fits on a normalized design: feature columns optionally centred
and scaled to unit Euclidean norm, and a bias column of 1/sqrt(n) appended
when a bias is fitted. Weights are penalized by theta**2 * w**2, the bias
weights not at all. Weights are reported on the scale of the input features.
"""

import numpy as np
import scipy.linalg
import scipy.optimize


# --- design -----------------------------------------------------------------

class Design:
    """The normalized design, and what maps its weights back to the raw
    feature scale."""

    def __init__(self, X, normalize_features, with_bias):
        X = np.asarray(X, dtype=float)
        n, p = X.shape
        self.n, self.p, self.with_bias = n, p, with_bias
        if normalize_features:
            self.mean = X.mean(axis=0)
            self.scale = np.sqrt(((X - self.mean) ** 2).sum(axis=0))
            self.scale[self.scale == 0.0] = 1.0
        else:
            self.mean = np.zeros(p)
            self.scale = np.ones(p)
        columns = [(X - self.mean) / self.scale]
        if with_bias:
            columns.append(np.full((n, 1), 1.0 / np.sqrt(n)))
        # n x p', the bias variable last.
        self.matrix = np.hstack(columns)
        self.variable_count = p + (1 if with_bias else 0)

    def penalized(self):
        """Per variable: 1 when penalized, 0 for the bias."""
        mask = np.ones(self.variable_count)
        if self.with_bias:
            mask[-1] = 0.0
        return mask

    def raw_model(self, W):
        """Maps normalized weights W (p' x D; a missing weight is 0) to the
        raw-scale weight matrix (p x D) and bias vector (D)."""
        p = self.p
        weights = W[:p, :] / self.scale[:, None]
        bias = -(W[:p, :] * (self.mean / self.scale)[:, None]).sum(axis=0)
        if self.with_bias:
            bias = bias + W[p, :] / np.sqrt(self.n)
        return weights, bias


# --- ridge regression ---------------------------------------------------------

def ridge_weights(Xt, y, theta, mask):
    """Minimizer of sum (x_i.w - y_i)^2 + theta^2 sum mask_j w_j^2."""
    A = Xt.T @ Xt + theta ** 2 * np.diag(mask)
    return np.linalg.solve(A, Xt.T @ y)


def ridge_loo_losses(Xt, y, theta, mask):
    """Exact leave-one-out squared residuals, by n refits without each
    observation."""
    n = len(y)
    losses = np.empty(n)
    for i in range(n):
        keep = np.arange(n) != i
        w = ridge_weights(Xt[keep], y[keep], theta, mask)
        losses[i] = (Xt[i] @ w - y[i]) ** 2
    return losses


def ridge_press(Xt, y, theta, mask):
    """Sum of the exact leave-one-out squared residuals, through the hat
    matrix of the full fit."""
    A = Xt.T @ Xt + theta ** 2 * np.diag(mask)
    hat = Xt @ np.linalg.solve(A, Xt.T)
    residual = y - hat @ y
    return float(np.sum((residual / (1.0 - np.diag(hat))) ** 2))


# --- multinomial classification -----------------------------------------------

class MultinomialProblem:
    """The penalized multinomial loss on a normalized design.

    loss_link 1: one linear predictor per class (D = K); with a bias the last
    class has no bias weight. loss_link 2: the last class is the reference
    class with predictor 0 (D = K - 1).
    """

    def __init__(self, design, labels, loss_link):
        labels = np.asarray(labels, dtype=float)
        self.classes = np.unique(labels)
        self.targets = np.searchsorted(self.classes, labels)
        K = len(self.classes)
        self.K = K
        self.reference_count = 0 if loss_link == 1 else 1
        self.D = K - self.reference_count
        self.design = design
        pv = design.variable_count
        self.pv = pv
        drop_last = self.D > 1 and self.D == K and design.with_bias
        self.m = self.D * pv - (1 if drop_last else 0)
        self.penalty_mask = np.tile(design.penalized(), self.D)[: self.m]

    def weight_matrix(self, w):
        """p' x D, class-major weights; a missing last weight is 0."""
        full = np.zeros(self.D * self.pv)
        full[: self.m] = w
        return full.reshape(self.D, self.pv).T

    def weights_of_raw_model(self, weights, bias):
        """The weight vector (m) of the normalized design that a raw-scale
        model (p x D weights, D biases) comes from; inverts Design.raw_model."""
        d = self.design
        W = np.zeros((self.pv, self.D))
        W[:d.p, :] = weights * d.scale[:, None]
        if d.with_bias:
            W[d.p, :] = (bias + (W[:d.p, :] * (d.mean / d.scale)[:, None]).sum(axis=0)) * np.sqrt(d.n)
        return W.T.reshape(-1)[: self.m]

    def predictors(self, w):
        return self.design.matrix @ self.weight_matrix(w)  # n x D

    def probabilities(self, U):
        e = np.exp(U)
        Z = e.sum(axis=1) + self.reference_count
        return e / Z[:, None], Z

    def sample_losses(self, U):
        P, Z = self.probabilities(U)
        losses = np.log(Z)
        n = U.shape[0]
        own = self.targets < self.D
        rows = np.arange(n)[own]
        losses[own] -= U[rows, self.targets[own]]
        return losses

    def link_gradient(self, U):
        """n x D: d loss_i / d u_i."""
        P, _ = self.probabilities(U)
        G = P.copy()
        own = self.targets < self.D
        G[np.arange(U.shape[0])[own], self.targets[own]] -= 1.0
        return G

    def link_hessian(self, U):
        """n x D x D: d^2 loss_i / d u_i^2."""
        P, _ = self.probabilities(U)
        return np.einsum("ij,jk->ijk", P, np.eye(self.D)) - np.einsum("ij,ik->ijk", P, P)

    def sample_block(self, i):
        """m x D: column c is observation i's variables in class c's rows."""
        block = np.zeros((self.D * self.pv, self.D))
        x = self.design.matrix[i]
        for c in range(self.D):
            block[c * self.pv:(c + 1) * self.pv, c] = x
        return block[: self.m]

    def objective(self, w, theta):
        U = self.predictors(w)
        return float(self.sample_losses(U).sum() + theta ** 2 * np.sum(self.penalty_mask * w ** 2))

    def gradient(self, w, theta):
        G = self.link_gradient(self.predictors(w))  # n x D
        full = (self.design.matrix.T @ G).T.reshape(-1)  # class-major
        return full[: self.m] + 2.0 * theta ** 2 * self.penalty_mask * w

    def hessian(self, w, theta):
        A = self.link_hessian(self.predictors(w))
        H = np.diag(2.0 * theta ** 2 * self.penalty_mask)
        for i in range(self.design.n):
            B = self.sample_block(i)
            H += B @ A[i] @ B.T
        return H

    def fit(self, theta):
        w0 = np.zeros(self.m)
        result = scipy.optimize.minimize(
            self.objective, w0, args=(theta,), jac=self.gradient, hess=self.hessian,
            method="trust-exact", options={"gtol": 1e-13, "maxiter": 1000})
        # A final Newton step from the optimizer's point polishes it to the
        # accuracy of the floating-point solve.
        w = result.x
        for _ in range(3):
            w = w - np.linalg.solve(self.hessian(w, theta), self.gradient(w, theta))
        return w

    def aloocv_losses(self, w, theta):
        """One Newton step from the full fit per left-out observation:
        S_i = X_i^T H^-1 X_i, G_i = I - A_i S_i, u~_i = u_i + S_i G_i^-1 g_i,
        and the loss of u~_i."""
        U = self.predictors(w)
        g = self.link_gradient(U)
        A = self.link_hessian(U)
        factor = scipy.linalg.cho_factor(self.hessian(w, theta), lower=True)
        U_loo = np.empty_like(U)
        for i in range(self.design.n):
            B = self.sample_block(i)
            S = B.T @ scipy.linalg.cho_solve(factor, B)
            G = np.eye(self.D) - A[i] @ S
            U_loo[i] = U[i] + S @ np.linalg.solve(G, g[i])
        return self.sample_losses(U_loo)
