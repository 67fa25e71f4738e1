#pragma once

#include "n_array/type/n_array.hpp"

// The leverages of a model of one predictor row whose inner Hessian is
//   H = c Z Z^T + rho P,
// Z the a x n features of the weights, P the diagonal projection onto the
// penalized ones and c the loss curvature, the same for every sample (the
// squared error). One decomposition of the features, made once for a fixed
// set of weights, gives S_i = z_i^T H^{-1} z_i and its derivatives in rho for
// every c and rho at one product with the features and O(a) per sample: with
// the free (unpenalized) weights F eliminated,
//   S_i = (b_i + sum_k u_ki^2 / (d_k + lambda)) / c,   lambda = rho / c,
// where b_i = z_Fi^T (Z_F Z_F^T)^{-1} z_Fi is the leverage of the free
// weights alone, Zt = Z_P - Z_P Z_F^T (Z_F Z_F^T)^{-1} Z_F the penalized
// features made orthogonal to the free ones, Zt Zt^T = V diag(d) V^T and
// u = V^T Zt = W Z.
//
// The record keeps W and the columns of u of the first samples, as many as
// its caller lets it hold: all of them when the fit's features are small
// (keeps_rotated_features). u can be as large as the request's matrix, so
// over many samples each evaluation forms the columns it does not keep from
// the features, a block of samples at a time. The products of a block are
// those of the whole u, entry for entry, and every sample's sums are its own
// whichever group it falls in, so the numbers do not depend on the choice.
namespace telka::glmalo {

// Whether the regions of a fit over `features` x `samples` normalized
// features keep u whole: when the largest u, features x samples doubles, is
// at most 2^21 (16 MiB). Below that a kept u saves each evaluation a product
// with the features at a memory cost small beside the server's; above it the
// copy would weigh on the fit's peak. The choice is the fit's, not each
// region's, so that no region leaves the pages of a kept u idle in the walk's
// region memory while the others form theirs by blocks.
inline bool keeps_rotated_features(long features, long samples) {
  return static_cast<double>(features) * static_cast<double>(samples) <= 0x1p21;
}

// How many doubles of u a region over `samples` samples, copying `copied_rows`
// of the fit's `features` normalized feature rows, may keep: all of u when
// the features are small (keeps_rotated_features); otherwise what fits beside
// the copy within one copy of all the feature rows, which the walk's largest
// region takes anyway, so that a kept u never raises the fit's peak above
// that of a region of every weight. `copied_rows` is the most rows that any
// region's copy has had so far in the walk: their pages stay with the walk's
// region memory while smaller copies reuse them.
long rotated_feature_capacity(long features, long samples, long copied_rows);

// The samples whose columns of u, `rows` x `samples`, a record keeps within
// `capacity` doubles: all of them, or the most whole groups of sixteen that
// fit.
long kept_rotated_samples(long rows, long samples, long capacity);

struct spectral_leverages {
  n_array<double, 1> penalized_pattern; // per weight: 1 penalized, 0 free
  n_array<double, 1> eigenvalues;       // d, one per penalized weight
  n_array<double, 2> rotation;          // W, (penalized weights) x a
  // u = W Z over the first samples, (penalized weights) x (kept samples):
  // all n, none, or a multiple of sixteen below n.
  n_array<double, 2> rotated_features;
  n_array<double, 1> free_leverages;    // b, n
};

// The curvature c and the shift lambda = rho / c of one evaluation.
struct spectral_point {
  double curvature;
  double shift;
};

// Decomposes the features z (a x n) with free[i] true for the free weights,
// from their Gram matrix z z^T (a x a, lower triangle read) at O(a^3) and
// one pass over z for b, and one product with z for the columns of u it
// keeps (into rotated_features, from its allocator): those of
// kept_rotated_samples within `capacity` doubles. False when the free weights' features are
// linearly dependent, when a penalized feature keeps less than 2^-10 of its
// squared norm once made orthogonal to the free ones (the Gram matrix would
// leave it too few digits there), or when the decomposition fails; the
// record is then not to be used.
bool form_spectral_leverages(spectral_leverages& out, n_array_view<double const, 2> z,
                             n_array_view<double const, 2> gram, n_array_view<bool const, 1> free,
                             long capacity);

// S_i into s (n) for the features z (a x n) the record was formed from, and
// into sums (2 x n) the g1_i (row 0) and g2_i (row 1) of the derivatives
// below, from the same u_ki: the kept columns of u, and for the other
// samples u = W z formed by blocks of them (a few MiB at a time), each
// block reduced at once.
void compute_spectral_leverages(spectral_leverages const& spectrum, spectral_point point,
                                n_array_view<double const, 2> z, n_array_view<double, 1> s,
                                n_array_view<double, 2> sums);

// With dH_j = delta_j P and d2H_jl = epsilon_jl P (epsilon packed over the q
// hyperparameters): dS_i/dtheta_j = -delta_j g1_i and d2S_i/dtheta_j
// dtheta_l = 2 delta_j delta_l g2_i - epsilon_jl g1_i, where g1_i = z_i^T
// H^{-1} P H^{-1} z_i = sum_k u_ki^2 / (d_k + lambda)^2 / c^2 and g2_i =
// z_i^T H^{-1} P H^{-1} P H^{-1} z_i = sum_k u_ki^2 / (d_k + lambda)^3 / c^3,
// as compute_spectral_leverages left them in sums (2 x n) at the same point.
// ds is 1 x q x n, d2s 1 x q(q+1)/2 x n.
void compute_spectral_leverage_derivatives(n_array_view<double const, 2> sums, n_array_view<double const, 1> delta,
                                           n_array_view<double const, 1> epsilon, n_array_view<double, 3> ds,
                                           n_array_view<double, 3> d2s);

} // namespace telka::glmalo
