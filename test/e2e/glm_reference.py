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


# --- optimality conditions of the fits' answers --------------------------------

EPS = np.finfo(float).eps


def normalized_weight_matrix(design, weights, bias):
    """The weights (p' x D) on the normalized design that a raw-scale model
    (p x D weights, D biases) comes from: Design.raw_model inverted."""
    p = design.p
    W = np.zeros((design.variable_count, weights.shape[1]))
    W[:p, :] = weights * design.scale[:, None]
    if design.with_bias:
        W[p, :] = (bias + (W[:p, :] * (design.mean / design.scale)[:, None]).sum(axis=0)) * np.sqrt(design.n)
    return W


def ridge_stationarity_failures(X, y, normalize_features, with_bias, theta, response):
    """A dense squared-error fit's weights against the normal equations of
    sum (u - y)^2 + theta^2 |w|^2 (the bias unpenalized) on the normalized
    design, A w = b with A = X~^T X~ + theta^2 M and b = X~^T y, as a list of
    failures. The fit solves them through a symmetric eigendecomposition,
    whose error in w is bounded by kappa(A) times its backward error: the
    residual is at most 16 (n + p') u kappa(A) (|A| |w| + |b|)."""
    design = Design(X, normalize_features, with_bias)
    W = normalized_weight_matrix(design, response.weight_matrix, response.bias_vector)
    Xd = design.matrix
    A = Xd.T @ Xd + theta**2 * np.diag(design.penalized())
    b = Xd.T @ y
    w = W[:, 0]
    residual = np.abs(A @ w - b).max()
    bound = 16.0 * (design.n + design.variable_count) * EPS * np.linalg.cond(A) * (
        np.linalg.norm(A, 2) * np.linalg.norm(w) + np.linalg.norm(b))
    return [] if residual <= bound else [f"normal equations residual {residual:.3e} > {bound:.3e}"]


def multinomial_stationarity_failures(X, labels, loss_link, normalize_features, with_bias, theta, response):
    """A dense multinomial fit's weights against the stationarity of its
    penalized loss, as a list of failures. The inner fit stops once its
    gradient scaled by the square roots of the Hessian diagonal is below its
    acceptable tolerance, 0.01, at the latest: |g_j| <= 0.01 sqrt(H_jj)."""
    design = Design(X, normalize_features, with_bias)
    problem = MultinomialProblem(design, labels, loss_link)
    w = problem.weights_of_raw_model(response.weight_matrix, response.bias_vector)
    g = problem.gradient(w, theta)
    bound = 0.01 * np.sqrt(np.abs(np.diag(problem.hessian(w, theta))))
    return [f"weight {j}: gradient {g[j]:.3e} > {bound[j]:.3e}" for j in np.flatnonzero(np.abs(g) > bound)]


def sparse_kkt_failures(X, y, loss_link, normalize_features, with_bias, response):
    """The optimality conditions of a sparse fit's answer on the normalized
    design, as a list of failures (empty when they hold).

    The penalty is alpha^2 |w| + beta^2 w^2 on every feature weight, nothing
    on a bias weight. With G = X~^T dloss/du the loss gradient (X~ the
    normalized design, bias column included when fitted): an on weight has
    G + alpha^2 sign(w) + 2 beta^2 w = 0, an off weight |G| <= alpha^2, a free
    bias weight G = 0. The last bias of a link with one predictor per class is
    fixed at 0 (the classes' common shift), and no condition holds there.
    """
    design = Design(X, normalize_features, with_bias)
    n, p, pv = design.n, design.p, design.variable_count
    alpha, beta = response.hyperparameter_vector
    weights = response.weight_matrix.to_dense()  # rows x p
    bias = response.bias_vector
    if loss_link == 0:
        targets = np.asarray(y, dtype=float)
        rows = 1
    else:
        problem = MultinomialProblem(design, y, loss_link)
        rows = problem.D
    failures = []
    if weights.shape != (rows, p) and not (loss_link == 2 and weights.shape == (rows + 1, p)):
        return [f"weight matrix {weights.shape}, expected {rows} x {p}"]
    W = normalized_weight_matrix(design, weights[:rows].T, bias[:rows])
    if not with_bias:
        # Without a bias column the raw model's offset only undoes the
        # centring: -sum_f w_f mean_f / scale_f, to the rounding of p terms.
        ratio = design.mean / design.scale
        offset = -(W[:p, :] * ratio[:, None]).sum(axis=0)
        bound = 8.0 * (p + 2) * EPS * (np.abs(W[:p, :]) * np.abs(ratio)[:, None]).sum(axis=0)
        if np.any(np.abs(bias[:rows] - offset) > bound):
            failures.append(f"bias {bias[:rows]} without a bias column, expected {offset}")
    U = design.matrix @ W  # n x D
    if loss_link == 0:
        D1 = 2.0 * (U - targets[:, None])
        derivative_size = np.linalg.norm(targets)
    else:
        D1 = problem.link_gradient(U)
        derivative_size = np.sqrt(n)  # every softmax derivative lies in [-1, 1]
    G = design.matrix.T @ D1  # p' x D
    norms = np.linalg.norm(design.matrix, axis=0)
    # Rounding: the server's gradient and this one are each a sum of n
    # products, each with an error of n u times the sum of magnitudes, which
    # Cauchy-Schwarz bounds by |x_f| (sum_k |w_k| |x_k| + |dloss|); the
    # normalization of both sides and the raw-scale weights add a few u per
    # term: 8 (n + p' + 2) u |x_f| (sum |w| |x| + |dloss|) covers them.
    size = (np.abs(W) * norms[:, None]).sum(axis=0) + derivative_size
    rounding = 8.0 * (n + pv + 2) * EPS * norms[:, None] * size[None, :]
    if loss_link == 0:
        # A squared error's inner fit ends with a Newton step onto its
        # minimum, below its target gradient tolerance: max |g_j| / sqrt(H_jj)
        # < 1e-10, H_jj = 2 |x_j|^2 + 2 beta^2.
        inner = 1e-10 * np.sqrt(2.0 * norms[:, None] ** 2 + 2.0 * beta**2) + rounding
    else:
        # A softmax inner fit ends where its step search gives up: the
        # predicted decrease of a Newton step, 1/2 g^T H^-1 g >=
        # |g|^2 / (2 lambda_max(H)), is within the rounding of two values of
        # the objective, each a sum of n + 1 terms: 2 (n + 1) u |f|. The
        # softmax loss Hessian of a sample has eigenvalues at most 1, so
        # lambda_max(H) <= |X~|_2^2 + 2 beta^2, and
        # |g_j| <= sqrt(4 (n + 1) u |f| lambda_max).
        value = problem.sample_losses(U).sum() + alpha**2 * np.abs(W[:p]).sum() + beta**2 * (W[:p] ** 2).sum()
        largest = np.linalg.norm(design.matrix, 2) ** 2 + 2.0 * beta**2
        inner = np.sqrt(4.0 * (n + 1) * EPS * abs(value) * largest) + rounding
    # An off weight's constraint alpha^2 - |G| >= 0 and an on weight's sign
    # hold to the constrained optimizer's absolute acceptable constraint
    # tolerance, 1e-4.
    off = alpha**2 + 1e-4 + rounding
    fixed_last_bias = with_bias and loss_link == 1
    for c in range(rows):
        for f in range(pv):
            if f == p:
                if fixed_last_bias and c == rows - 1:
                    continue
                if abs(G[f, c]) > inner[f, c]:
                    failures.append(f"bias of row {c}: G = {G[f, c]:.3e} > {inner[f, c]:.3e}")
            elif W[f, c] != 0.0:
                r = G[f, c] + alpha**2 * np.sign(W[f, c]) + 2.0 * beta**2 * W[f, c]
                if abs(r) > inner[f, c]:
                    failures.append(f"on weight ({c}, {f}): residual {r:.3e} > {inner[f, c]:.3e}")
            elif abs(G[f, c]) > off[f, c]:
                failures.append(f"off weight ({c}, {f}): |G| = {abs(G[f, c]):.6e} > alpha^2 + tol = {off[f, c]:.6e}")
    return failures
