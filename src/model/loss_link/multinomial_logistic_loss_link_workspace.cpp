#include "model/loss_link/multinomial_logistic_loss_link_workspace.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/assert/assert.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "base/system/panic.hpp"

namespace telka::mdll {

multinomial_logistic_loss_link_workspace::multinomial_logistic_loss_link_workspace(long K, long F, long n)
    : K_(K), F_(F), D_(K - F), n_(n), class_to_row_(K), probability_(K - F, n), log_normalizer_(n),
      shared_probability_(n) {}

bool multinomial_logistic_loss_link_workspace::compute(n_array_view<double const, 2> eta,
                                                       n_array_view<long const, 1> active) {
  long a = active.extent();
  TELKA_ASSERT(eta.rows() == a);
  a_ = a;
  long n = eta.columns();
  n_ = n;
  std::fill(class_to_row_.begin(), class_to_row_.end(), a);
  for (long j = 0; j < a; ++j) {
    long r = active(j);
    if (r < 0 || r >= D_) TELKA_PANIC(fmt::format("class {} is not a predictor class of the link", r));
    class_to_row_[r] = j;
  }
  long rows = std::min(D_, a + 1);
  probability_.resize(rows, n);
  log_normalizer_.resize(n);
  shared_probability_.resize(n);

  auto scope = make_scoped_allocator();
  n_array<double, 1> e(a, &scope);
  // Every class without an active row contributes exp(0) = 1.
  auto inactive = static_cast<double>(K_ - a);
  bool representable = true;
  for (long i = 0; i < n; ++i) {
    // With the largest exponent subtracted every term is at most 1 and one
    // of them is exactly 1, so z lies in [1, K]. A NaN predictor is skipped
    // here and makes its own exponential NaN below.
    double top = inactive > 0.0 ? 0.0 : -HUGE_VAL;
    for (long j = 0; j < a; ++j) top = std::max(top, eta(j, i));
    for (long j = 0; j < a; ++j) e[j] = std::exp(eta(j, i) - top);
    double s = 0.0;
    for (long j = 0; j < a; ++j) s += e[j];
    // exp(0 - top) of each class without an active row; there is none when
    // every class has one.
    double shared = inactive > 0.0 ? std::exp(-top) : 0.0;
    double z = s + inactive * shared;
    bool finite = std::isfinite(z);
    for (long j = 0; j < a; ++j) {
      probability_(j, i) = e[j] / z;
      finite = finite && std::isfinite(probability_(j, i));
    }
    log_normalizer_[i] = top + std::log(z);
    shared_probability_[i] = shared / z;
    representable = representable && finite && std::isfinite(log_normalizer_[i]);
  }
  if (a < D_) {
    for (long i = 0; i < n; ++i) probability_(a, i) = shared_probability_[i];
  }
  return representable;
}

bool multinomial_logistic_loss_link_workspace::compute(n_array_view<double const, 2> eta) {
  auto scope = make_scoped_allocator();
  n_array<long, 1> all(D_, &scope);
  for (long j = 0; j < D_; ++j) all[j] = j;
  return compute(eta, all.cview());
}

} // namespace telka::mdll
