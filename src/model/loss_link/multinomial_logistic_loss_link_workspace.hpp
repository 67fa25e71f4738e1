#pragma once

#include "model/loss_link/loss_link_workspace.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::mdll {

// Class probabilities and softmax normalizers of one predictor point.
//
// After a computation with active classes r_0..r_{a-1}: class r_j maps to
// row j and every other class (inactive predictor classes and reference
// classes) to a; column i of the probability matrix holds p[j, i] =
// exp(eta[j, i]) / Z_i for the active rows and, when a < D, 1 / Z_i in row a
// (the shared row, the probability of each class without an active row).
// The shared probability is always read from its own vector, so no reader
// depends on whether that row exists.
//
// The exponentials are taken after subtracting the largest predictor of the
// sample (0 for the classes without an active row), and Z_i is kept as its
// logarithm: predictors of any finite size give the probabilities and
// log Z_i without overflow.
class multinomial_logistic_loss_link_workspace final : public loss_link_workspace {
public:
  multinomial_logistic_loss_link_workspace(long K, long F, long n);

  // False when some log Z_i or probability is not finite (a predictor that
  // is not a finite number); the point is then not defined.
  bool compute(n_array_view<double const, 2> eta, n_array_view<long const, 1> active);
  // All predictor classes active, in order.
  bool compute(n_array_view<double const, 2> eta);

  long num_classes() const noexcept { return K_; }
  long num_reference_classes() const noexcept { return F_; }
  long domain_extent() const noexcept { return D_; }
  long num_active() const noexcept { return a_; }
  long num_samples() const noexcept { return n_; }

  // The row of class k: its active position, or a for a class without one.
  long row_of(long k) const noexcept { return class_to_row_[k]; }
  // The probability of active row j < a in sample i.
  double probability(long j, long i) const noexcept { return probability_(j, i); }
  // The probability of a class without an active row in sample i.
  double shared_probability(long i) const noexcept { return shared_probability_[i]; }
  // The probability of the class at row m (an active row or a).
  double row_probability(long m, long i) const noexcept {
    return m < a_ ? probability_(m, i) : shared_probability(i);
  }
  double log_normalizer(long i) const noexcept { return log_normalizer_[i]; }

  n_array<long, 1> const& class_to_row_map() const noexcept { return class_to_row_; }
  n_array<double, 2> const& probability_matrix() const noexcept { return probability_; }

private:
  long K_;
  long F_;
  long D_;
  long a_ = 0;
  long n_;
  n_array<long, 1> class_to_row_;
  n_array<double, 2> probability_;
  n_array<double, 1> log_normalizer_;
  n_array<double, 1> shared_probability_;
};

} // namespace telka::mdll
