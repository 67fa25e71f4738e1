"""End-to-end test of the sparse GLM fit on the training folds of a design
with more features than samples, its target rounded as one thread of the
math library forms it. A file of its own: five such fits take minutes, more
under the sanitizers, beside the other data sets."""

import unittest

import vorn_client as vc
from server_case import ServerTestCase
from test_sparse_glm_data_sets import RegressionOptimality, sparse_request, wide_design


class WideDesignFoldsTest(RegressionOptimality, ServerTestCase):
    def test_the_training_folds_of_a_wide_design_fit_whatever_the_rounding_of_y(self):
        # The same design with y = X @ w formed by the math library on one
        # thread, which rounds it differently (by up to 1.8e-15) from the
        # threaded product: a fit must not hinge on that. On these responses
        # two training folds of KFold(5, shuffle=True, random_state=0) once
        # failed.
        # Fold 3: "failed to terminate" in the sign-constrained multiplier
        # program of a tangential step's QCQP solve (five multipliers, x >= 0,
        # q = -2.6e17, H = M^T M with eigenvalues from 0.5 to 3.1e12): its
        # Newton step, of small curvature beside the stiff direction, counted
        # as flat, and the solve stopped at a point that was not stationary.
        # Fold 0: "unsuccessful termination", where the region walk reached a
        # region whose search went down to theta near 1e-5, no larger than the
        # step search's smallest radius: there the ALO-CV loss curves by 5e16,
        # each trial step overshot its valley, and steps that only activated a
        # bound were taken in turn until the iteration limit. That walk turned
        # there after a QP solution that differs from today's by rounding
        # (1e-12 in a multiplier program's gradient); it now reaches the
        # fold's optimum by another way.
        # Fold 4: "unsuccessful termination" at theta = (-3.0e-5, -3.6e-6),
        # 80 weights on for 80 samples, in a region whose search stood on a
        # sign constraint's border where the ALO-CV loss curves by 3.8e14
        # across it and by -3.2e6 along it: a saddle, its gradient small
        # enough to accept. Every step along the border, at least 1.3e-5
        # long, left that border by 5e-8 to 9e-7 against a predicted 0, and
        # the merit's penalty, raised to 6.6e6 above the multiplier of an
        # off weight's constraint whose gradient is 1.4e-3, made each such
        # step a loss. Such a region has no optimum the search can reach
        # and the walk passes over it.
        from sklearn.model_selection import KFold
        from threadpoolctl import threadpool_limits

        with threadpool_limits(limits=1, user_api="blas"):
            X, y = wide_design()
        # Seconds a fold alone, far more on a loaded machine: a connection of
        # its own with a long time-out, as test_a_wide_design_fits of
        # test_sparse_glm_data_sets has.
        connection = self.server.connect(timeout=900.0)
        try:
            for fold, (train, _) in enumerate(KFold(5, shuffle=True, random_state=0).split(X)):
                with self.subTest(fold=fold):
                    response = connection.send(sparse_request(vc.LossLink.L2, X[train], y[train]))
                    self.assertIsInstance(response, vc.FitSparseGlmResponse, getattr(response, "message", ""))
                    self.check_regression_kkt(response, X[train], y[train])
        finally:
            connection.close()


if __name__ == "__main__":
    unittest.main()
