"""End-to-end tests that the sparse classification walk ends at a minimum of
its criterion on designs whose loss is flat along some directions of the
weights: exactly repeated columns, columns repeated up to a perturbation
below the rounding of the loss's sums, and the two class rows of a binary
softmax. Each answer's ALO-CV loss, recomputed in numpy with its sign region
frozen, is no larger than at nearby hyperparameters of that region, and no
larger than the loss at LogisticRegressionCV's choice mapped onto the same
objective, whose region comes from an exact fit of the elastic-net problem
in numpy."""

import unittest

import numpy as np

import test_sparse_glm_data_sets as data_sets
import vorn_client as vc
from server_case import ServerTestCase


def equicorrelated_binary_fold():
    """Training rows of the third of five stratified folds of 400 x 30
    binary data, equicorrelation 0.9, four nonzero weights."""
    from sklearn.model_selection import StratifiedKFold

    rng = np.random.default_rng(13)
    n, p, k, rho = 400, 30, 4, 0.9
    X = np.sqrt(1 - rho) * rng.standard_normal((n, p)) + np.sqrt(rho) * rng.standard_normal((n, 1))
    support = rng.choice(p, k, replace=False)
    w = np.zeros(p)
    w[support] = rng.choice([-1, 1], k) * rng.uniform(1, 3, k)
    t = X @ w + 2.0 + rng.standard_normal(n)
    y = (t - 2.0 + np.random.default_rng(13).standard_normal(n) > 0) * 1.0
    train, _ = list(StratifiedKFold(5, shuffle=True, random_state=0).split(X, y))[2]
    return X[train], y[train]


def iris_with_copies(perturbation):
    """Iris with every column repeated, the copies scaled by 1 + perturbation."""
    from sklearn.datasets import load_iris

    data = load_iris()
    return np.hstack([data.data, data.data * (1.0 + perturbation)]), data.target.astype(float)


def elastic_net_softmax_fit(Z, y, classes, baseline, alpha, beta, tolerance=1e-6, iterations=20000):
    """The minimizer of sum_i softmax loss + alpha^2 |V|_1 + beta^2 |V|^2 on
    the normalized design Z (rows of V per regularized class; the biases of
    every class but the last free): accelerated proximal gradient steps with
    backtracking until no weight moves by more than tolerance give a sign
    region, and Newton's method inside it (softmax_frozen_region_alo) the
    minimum there; a region whose minimum breaks its conditions (an on
    weight at the other sign, an off weight with |g| > alpha^2) loses or
    gains those weights and is solved again. Returns the on weights ((row,
    feature) pairs), their signs and the weights with the biases."""
    n, p = Z.shape
    rows = classes - 1 if baseline else classes
    free = classes - 1
    Y = np.eye(classes)[y.astype(int)]

    def probabilities(V, b):
        eta = np.zeros((n, classes))
        eta[:, :rows] = Z @ V.T
        eta[:, :free] += b
        eta -= eta.max(axis=1, keepdims=True)
        prob = np.exp(eta)
        return prob / prob.sum(axis=1, keepdims=True)

    def smooth(V, b):
        prob = probabilities(V, b)
        loss = -np.sum(np.log(prob[np.arange(n), y.astype(int)])) + beta**2 * np.sum(V * V)
        residual = prob - Y
        return loss, residual[:, :rows].T @ Z + 2.0 * beta**2 * V, residual[:, :free].sum(axis=0)

    def shrink(V, step):
        return np.sign(V) * np.maximum(np.abs(V) - step * alpha**2, 0.0)

    V = np.zeros((rows, p))
    b = np.zeros(free)
    U, c, momentum, step = V.copy(), b.copy(), 1.0, 1.0
    for _ in range(iterations):
        value, gV, gb = smooth(U, c)
        while True:
            V_next = shrink(U - step * gV, step)
            b_next = c - step * gb
            dV, db = V_next - U, b_next - c
            bound = value + np.sum(gV * dV) + np.sum(gb * db) + (np.sum(dV * dV) + np.sum(db * db)) / (2.0 * step)
            # The loss sums n terms: a bound within their rounding holds.
            if smooth(V_next, b_next)[0] <= bound + 4.0 * n * np.finfo(float).eps * abs(value):
                break
            step /= 2.0
        moved = max(np.max(np.abs(V_next - V)), np.max(np.abs(b_next - b), initial=0.0))
        following = (1.0 + np.sqrt(1.0 + 4.0 * momentum**2)) / 2.0
        U = V_next + (momentum - 1.0) / following * (V_next - V)
        c = b_next + (momentum - 1.0) / following * (b_next - b)
        V, b, momentum = V_next, b_next, following
        if moved <= tolerance:
            break
    # Each pass changes the region; a region never repeats, so the passes end.
    seen = set()
    while True:
        on = [(r, j) for r in range(rows) for j in range(p) if V[r, j] != 0.0]
        signs = [np.sign(V[r, j]) for r, j in on]
        key = tuple(zip(on, signs))
        assert key not in seen
        seen.add(key)
        start = [V[r, j] for r, j in on] + list(b)
        _, inside, x = data_sets.softmax_frozen_region_alo(Z, y, classes, baseline, alpha, beta, on, signs, start)
        if inside:
            return on, signs, list(x)
        V = np.zeros((rows, p))
        for t, (r, j) in enumerate(on):
            V[r, j] = x[t] if np.sign(x[t]) == signs[t] else 0.0
        b = np.array(x[len(on):])
        G = Z.T @ (probabilities(V, b) - Y)
        for r in range(rows):
            for j in range(p):
                if V[r, j] == 0.0 and (r, j) not in on and abs(G[j, r]) > alpha**2:
                    V[r, j] = -np.sign(G[j, r]) * 1e-12


def peer_choice(X, y, baseline):
    """LogisticRegressionCV's (elastic net, saga) C and l1 ratio on the
    standardized design as (alpha, beta) of this objective. Standardized
    weights are 1/sqrt(n) of those on Z, so C sum loss + r |w|_1 + (1 - r)
    |w|^2 / 2 is, over C, alpha^2 = r / (C sqrt(n)) and, for a weight
    vector per class, beta^2 = (1 - r) / (2 C n). The peer's binary model
    has one vector w; the walk's two class rows without a reference class
    carry it as w/2 and -w/2, whose penalty is alpha^2 |w| + beta^2 |w|^2 /
    2: beta^2 doubles there."""
    from sklearn.linear_model import LogisticRegressionCV
    from sklearn.preprocessing import StandardScaler

    n = len(y)
    peer = LogisticRegressionCV(penalty="elasticnet", solver="saga", l1_ratios=[0.1, 0.5, 0.9], cv=5,
                                max_iter=5000).fit(StandardScaler().fit_transform(X), y)
    C, r = peer.C_[0], peer.l1_ratio_[0]
    halves = 2.0 if int(y.max()) == 1 and not baseline else 1.0
    return np.sqrt(r / (C * np.sqrt(n))), np.sqrt(halves * (1.0 - r) / (2.0 * C * n))


class SparseWalkOptimaTest(ServerTestCase):
    check_locally_minimal = data_sets.SparseDataSetTest.check_softmax_alo_is_locally_minimal
    check_multinomial_kkt = data_sets.SparseDataSetTest.check_multinomial_kkt
    check_baseline_kkt = data_sets.SparseDataSetTest.check_baseline_kkt
    check_softmax_kkt = data_sets.SparseDataSetTest.check_softmax_kkt

    def check_optimum(self, loss_link, X, y, against_peer=True):
        baseline = loss_link == vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE
        response = self.send_expecting(vc.FitSparseGlmResponse, data_sets.sparse_request(loss_link, X, y))
        if baseline:
            self.check_baseline_kkt(response, X, y)
        else:
            self.check_multinomial_kkt(response, X, y)
        self.assertGreater(self.check_locally_minimal(response, X, y, baseline), 0)
        if not against_peer:
            return response
        classes = int(y.max()) + 1
        Z, _ = data_sets.normalized_design(X)
        alpha, beta = peer_choice(X, y, baseline)
        on, signs, start = elastic_net_softmax_fit(Z, y, classes, baseline, alpha, beta)
        peer, inside, _ = data_sets.softmax_frozen_region_alo(Z, y, classes, baseline, alpha, beta, on, signs, start)
        self.assertTrue(inside, msg=(alpha, beta))
        self.assertLessEqual(response.aloocv_value, peer, msg=(alpha, beta))
        return response

    def test_an_equicorrelated_binary_fold_leaves_the_null_model(self):
        # Once the null model (ALO-CV ln 2): the region with a feature on in
        # both class rows was passed over as infeasible. Its search, with a
        # merit penalty of 1 beside an ALO-CV gradient of 128, accepted steps
        # across borders that its constraint models had said it would not
        # cross, then enforced the class-1 twins of enforced class-0 weights:
        # the same constraints twice, whose multipliers its penalty steps
        # could not settle.
        # With the reference-class link the fold once stopped at 2 nonzeros
        # (ALO-CV 0.624): a region left infeasible by such steps was passed
        # over. The peer's choice is not compared there: the proximal
        # gradient steps of its exact fit converge too slowly on that link
        # for a modest runtime.
        X, y = equicorrelated_binary_fold()
        for loss_link in (vc.LossLink.MULTINOMIAL_LOGISTIC, vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE):
            with self.subTest(loss_link=loss_link):
                response = self.check_optimum(loss_link, X, y,
                                              against_peer=loss_link == vc.LossLink.MULTINOMIAL_LOGISTIC)
                self.assertGreater(np.count_nonzero(response.weight_matrix.to_dense()), 2)

    def test_iris_with_repeated_columns_fits_as_iris(self):
        # Once 2 nonzeros at ALO-CV 0.879: with both copies of a column on,
        # the inner fit's minimum is set along their split by the ridge
        # alone, and near beta = 0 every theta was undefined. Copies equal to
        # the bit and copies 1e-8 apart (below the rounding of the loss's
        # sums) are alike to the fit: with the weight split evenly and
        # beta^2 halved, the fit is that of iris at the same alpha.
        from sklearn.datasets import load_iris

        data = load_iris()
        X, y = data.data, data.target.astype(float)
        for loss_link in (vc.LossLink.MULTINOMIAL_LOGISTIC, vc.LossLink.MULTINOMIAL_LOGISTIC_BASELINE):
            plain = self.send_expecting(vc.FitSparseGlmResponse, data_sets.sparse_request(loss_link, X, y))
            for perturbation in (0.0, 1e-8):
                with self.subTest(loss_link=loss_link, perturbation=perturbation):
                    Xc, yc = iris_with_copies(perturbation)
                    response = self.check_optimum(loss_link, Xc, yc)
                    # Theta lies within the optimizers' tolerances (a scaled
                    # gradient of 1e-5) of the same optimum, where the loss is
                    # stationary: it moves by their square, 1e-10, and far
                    # less than 1e-8 of itself.
                    self.assertAlmostEqual(response.aloocv_value, plain.aloocv_value,
                                           delta=1e-8 * plain.aloocv_value)
                    self.assertAlmostEqual(abs(response.hyperparameter_vector[0]), abs(plain.hyperparameter_vector[0]),
                                           delta=1e-3 * abs(plain.hyperparameter_vector[0]))

if __name__ == "__main__":
    unittest.main()
