/*
 * Computes batches of real Fourier transforms with FFTW, one signal at a time through a single
 * scratch buffer. The public overloads pick the precision and forward to one of two templates,
 * which check the length, take the scratch, make an in-place plan on it and then copy in, execute
 * and copy out for every signal. The plan is tied to the scratch address, so signals pass through
 * that buffer instead of being transformed where they lie.
 */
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
  // The text is flushed before the throw or abort, since abort need not flush open streams.
  std::fflush(stderr);
  if (bassy::is_panic_recoverable()) throw bassy::panic_error(text);
  std::abort();
}

// FFTW takes the length as an int, so a longer one is refused rather than cut off. Once this has
// passed, n + 2 cannot overflow either.
int checked_length(std::int64_t n) {
  if (n < 1 || n > INT_MAX) fail_transform(fmt::format("invalid transform length {}", n));
  return static_cast<int>(n);
}

// The library's routines of each precision.
template <class T>
struct fftw_library;

template <>
struct fftw_library<double> {
  using plan = fftw_plan;
  using complex = fftw_complex;
  // FFTW_ESTIMATE picks a plan without timing trial transforms, which suits a plan used for one
  // call, and it leaves the arrays untouched while planning.
  static plan forward(int n, double* in, complex* out) { return fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE); }
  static plan inverse(int n, complex* in, double* out) { return fftw_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE); }
  static void execute(plan p) { fftw_execute(p); }
  static void destroy(plan p) { fftw_destroy_plan(p); }
};

// The single-precision routines are separate functions with their own plan and complex types; the
// templates reach them only through these names.
template <>
struct fftw_library<float> {
  using plan = fftwf_plan;
  using complex = fftwf_complex;
  static plan forward(int n, float* in, complex* out) { return fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE); }
  static plan inverse(int n, complex* in, float* out) { return fftwf_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE); }
  static void execute(plan p) { fftwf_execute(p); }
  static void destroy(plan p) { fftwf_destroy_plan(p); }
};

// n reals in place, or their n/2 + 1 complex coefficients interleaved.
template <class T>
T* take_scratch(scoped_allocator& scope, std::int64_t n) {
  // The complex side needs 2 * (n/2 + 1) reals: 10 for n = 8, exactly n + 2, and 8 for n = 7,
  // where one of the 9 is spare.
  return scope.allocate_array<T>(static_cast<std::size_t>(n + 2));
}

// A plan lives for one call only.
template <class T>
class transform_plan {
  using library = fftw_library<T>;

public:
  explicit transform_plan(typename library::plan plan, std::int64_t n) : plan_(plan) {
    // FFTW reports a failed planning by a null plan. Failing here means that execute and the
    // destructor only ever see a valid one.
    if (plan_ == nullptr) fail_transform(fmt::format("no plan for a real transform of length {}", n));
  }
  ~transform_plan() { library::destroy(plan_); }
  transform_plan(transform_plan const&) = delete;
  transform_plan& operator=(transform_plan const&) = delete;
  void execute() const { library::execute(plan_); }

private:
  typename library::plan plan_;
};

template <class T>
void forward_transform(T* re_out, T* im_out, T const* input, std::int64_t n, std::int64_t count) {
  using library = fftw_library<T>;
  // An empty batch returns before the length check, so an invalid n is no failure when count is 0.
  if (count <= 0) return;
  int length = checked_length(n);
  std::int64_t coefficients = n / 2 + 1;
  auto scope = make_scoped_allocator();
  T* scratch = take_scratch<T>(scope, n);
  auto* spectrum = reinterpret_cast<typename library::complex*>(scratch);
  // Input and output are the same memory, which makes this an in-place transform. The plan is
  // declared after the scope and is therefore destroyed before it.
  transform_plan<T> plan(library::forward(length, scratch, spectrum), n);
  for (std::int64_t s = 0; s < count; ++s) {
    T const* x = input + s * n;
    for (std::int64_t j = 0; j < n; ++j) scratch[j] = x[j];
    plan.execute();
    // The results are packed by coefficients, not by n: for n = 8, signal 2 is read from input +
    // 16 and its real parts start at re_out + 10.
    for (std::int64_t k = 0; k < coefficients; ++k) re_out[s * coefficients + k] = spectrum[k][0];
    if (im_out != nullptr) {
      for (std::int64_t k = 0; k < coefficients; ++k) im_out[s * coefficients + k] = spectrum[k][1];
    }
  }
}

template <class T>
void inverse_transform(T* out, T const* re_in, T const* im_in, std::int64_t n, std::int64_t count) {
  using library = fftw_library<T>;
  if (count <= 0) return;
  int length = checked_length(n);
  std::int64_t coefficients = n / 2 + 1;
  auto scope = make_scoped_allocator();
  T* scratch = take_scratch<T>(scope, n);
  auto* spectrum = reinterpret_cast<typename library::complex*>(scratch);
  transform_plan<T> plan(library::inverse(length, spectrum, scratch), n);
  for (std::int64_t s = 0; s < count; ++s) {
    // The spectrum is written afresh for each signal, because the in-place execution before it has
    // overwritten the buffer with reals.
    for (std::int64_t k = 0; k < coefficients; ++k) {
      spectrum[k][0] = re_in[s * coefficients + k];
      spectrum[k][1] = im_in != nullptr ? im_in[s * coefficients + k] : T(0);
    }
    plan.execute();
    for (std::int64_t j = 0; j < n; ++j) out[s * n + j] = scratch[j];
  }
}

} // namespace

void compute_discrete_fourier_transform_1d(double* re_out, double* im_out, double const* input, std::int64_t n,
                                           std::int64_t count) {
  forward_transform(re_out, im_out, input, n, count);
}
void compute_discrete_fourier_transform_1d(float* re_out, float* im_out, float const* input, std::int64_t n,
                                           std::int64_t count) {
  forward_transform(re_out, im_out, input, n, count);
}
void compute_discrete_fourier_inverse_transform_1d(double* out, double const* re_in, double const* im_in,
                                                   std::int64_t n, std::int64_t count) {
  inverse_transform(out, re_in, im_in, n, count);
}
void compute_discrete_fourier_inverse_transform_1d(float* out, float const* re_in, float const* im_in, std::int64_t n,
                                                   std::int64_t count) {
  inverse_transform(out, re_in, im_in, n, count);
}

} // namespace telka::mbktr
