"""End-to-end test that a sparse elastic-net regression over many samples
keeps its memory within a few copies of its feature matrix, and that its
leave-one-out losses, computed there over blocks of samples, are those of
the closed form for the region it answers."""

import os
import unittest

import numpy as np

import vorn_client as vc
from process_memory import is_sanitized, peak_resident_bytes

BINARY = os.environ.get("VORN_BINARY", "vorn")


def sparse_truth(n, p, seed=3):
    """Equicorrelated (0.3) Gaussian features, five weights +-U(1, 3),
    intercept 2 and unit noise."""
    rng = np.random.default_rng(seed)
    shared = rng.normal(size=(n, 1))
    X = np.sqrt(0.3) * shared + np.sqrt(0.7) * rng.normal(size=(n, p))
    beta = np.zeros(p)
    beta[:5] = rng.choice([-1.0, 1.0], 5) * rng.uniform(1.0, 3.0, 5)
    return X, X @ beta + 2.0 + rng.normal(size=n)


def closed_form_losses(X, y, alpha, beta, on, signs):
    """Exact leave-one-out squared errors of the fit with the on features and
    their signs held fixed: for a quadratic objective the residual left out
    is r_i / (1 - h_i), h_i = 2 d_i^T A^{-1} d_i with A its Hessian."""
    n = X.shape[0]
    centred = X - X.mean(axis=0)
    normalized = centred / np.linalg.norm(centred, axis=0)
    design = np.hstack([normalized[:, on], np.full((n, 1), 1.0 / np.sqrt(n))])
    penalty = np.concatenate([np.full(len(on), beta**2), [0.0]])
    linear = np.concatenate([alpha**2 * signs, [0.0]])
    A = 2.0 * design.T @ design + 2.0 * np.diag(penalty)
    w = np.linalg.solve(A, 2.0 * design.T @ y - linear)
    leverage = 2.0 * np.einsum("ij,ji->i", design, np.linalg.solve(A, design.T))
    return ((design @ w - y) / (1.0 - leverage)) ** 2


class SparseRegressionMemoryTest(unittest.TestCase):
    def test_many_samples_stay_within_a_few_copies_of_the_features(self):
        X, y = sparse_truth(100000, 50)
        request = vc.FitGlmRequest(vc.LossLink.L2, vc.Regularizer.PSEUDO_ELASTIC_NET, True, True, X, y,
                                   np.zeros(0))
        with vc.VornServer(BINARY) as server, server.connect(timeout=600) as connection:
            idle = peak_resident_bytes(server.process.pid)
            response = connection.send(request)
            peak = peak_resident_bytes(server.process.pid)
        self.assertIsInstance(response, vc.FitSparseGlmResponse, getattr(response, "message", ""))
        # The request's features, a region's copy of the normalized rows its
        # on weights read, two evaluation states and blocks of a few MiB:
        # below 4 copies (3.4 to 3.7 measured). Its decomposition's rotated
        # rows kept whole for the region took 4.4 to 4.7 (at this size they
        # are formed again by blocks at each evaluation); each region's copy
        # and decomposition kept in the heap after it, or the best region's
        # whole state kept beside the walk's, six; a normalized transpose of
        # all the features, seven; a state that kept C^{-1} X whole, or a
        # scaled copy of the rows per Hessian, twelve. A sanitized server's
        # resident memory measures the sanitizer's quarantine instead.
        if not is_sanitized(BINARY):
            self.assertLess(peak - idle, 4.0 * X.nbytes, f"peak {peak} bytes, idle {idle} bytes")

        weights = response.weight_matrix
        on = np.asarray(weights.column_indices[weights.row_offsets[0]:weights.row_offsets[1]])
        signs = np.sign(np.asarray(weights.values[weights.row_offsets[0]:weights.row_offsets[1]]))
        # The whole support of the truth is found.
        self.assertTrue(set(range(5)) <= set(on.tolist()), on)
        alpha, beta = response.hyperparameter_vector
        expected = closed_form_losses(X, y, alpha, beta, on, signs)
        np.testing.assert_allclose(response.aloocv_loss_vector, expected, rtol=1e-6, atol=1e-12)
        self.assertAlmostEqual(response.aloocv_value, expected.mean(), delta=1e-6 * expected.mean())


if __name__ == "__main__":
    unittest.main()
