#include "math_backend/transform/discrete_fourier_transform.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fftw3.h>
#include <fmt/core.h>

#include "base/memory/scoped_allocator.hpp"
#include "base/system/panic.hpp"

namespace telka::mbktr {

namespace {

// The transform's failure text ends with a newline and carries no source
// position; otherwise it fails as a panic does.
[[noreturn]] void fail_transform(std::string_view reason) {
  std::string text = fmt::format("Discrete Fourier Transform error: {}\n", reason);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  if (bassy::is_panic_recoverable()) throw bassy::panic_error(text);
  std::abort();
}

int checked_length(std::int64_t n) {
  if (n < 1 || n > INT_MAX) fail_transform(fmt::format("invalid transform length {}", n));
  return static_cast<int>(n);
}

// n reals in place, or their n/2 + 1 complex coefficients interleaved.
double* take_scratch(scoped_allocator& scope, std::int64_t n) {
  return static_cast<double*>(scope.allocate(static_cast<std::size_t>(n + 2) * sizeof(double), 64));
}

// A plan lives for one call only.
class transform_plan {
public:
  explicit transform_plan(fftw_plan plan, std::int64_t n) : plan_(plan) {
    if (plan_ == nullptr) fail_transform(fmt::format("no plan for a real transform of length {}", n));
  }
  ~transform_plan() { fftw_destroy_plan(plan_); }
  transform_plan(transform_plan const&) = delete;
  transform_plan& operator=(transform_plan const&) = delete;
  void execute() const { fftw_execute(plan_); }

private:
  fftw_plan plan_;
};

} // namespace

void compute_discrete_fourier_transform_1d(double* re_out, double* im_out, double const* input, std::int64_t n,
                                           std::int64_t count) {
  if (count <= 0) return;
  int length = checked_length(n);
  std::int64_t coefficients = n / 2 + 1;
  auto scope = make_scoped_allocator();
  double* scratch = take_scratch(scope, n);
  auto* spectrum = reinterpret_cast<fftw_complex*>(scratch);
  transform_plan plan(fftw_plan_dft_r2c_1d(length, scratch, spectrum, FFTW_ESTIMATE), n);
  for (std::int64_t s = 0; s < count; ++s) {
    double const* x = input + s * n;
    for (std::int64_t j = 0; j < n; ++j) scratch[j] = x[j];
    plan.execute();
    for (std::int64_t k = 0; k < coefficients; ++k) re_out[s * coefficients + k] = spectrum[k][0];
    if (im_out != nullptr) {
      for (std::int64_t k = 0; k < coefficients; ++k) im_out[s * coefficients + k] = spectrum[k][1];
    }
  }
}

void compute_discrete_fourier_inverse_transform_1d(double* out, double const* re_in, double const* im_in,
                                                   std::int64_t n, std::int64_t count) {
  if (count <= 0) return;
  int length = checked_length(n);
  std::int64_t coefficients = n / 2 + 1;
  auto scope = make_scoped_allocator();
  double* scratch = take_scratch(scope, n);
  auto* spectrum = reinterpret_cast<fftw_complex*>(scratch);
  transform_plan plan(fftw_plan_dft_c2r_1d(length, spectrum, scratch, FFTW_ESTIMATE), n);
  for (std::int64_t s = 0; s < count; ++s) {
    for (std::int64_t k = 0; k < coefficients; ++k) {
      spectrum[k][0] = re_in[s * coefficients + k];
      spectrum[k][1] = im_in != nullptr ? im_in[s * coefficients + k] : 0.0;
    }
    plan.execute();
    for (std::int64_t j = 0; j < n; ++j) out[s * n + j] = scratch[j];
  }
}

} // namespace telka::mbktr
