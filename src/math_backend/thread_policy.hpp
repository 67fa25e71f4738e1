#pragma once

#include <cstdint>

namespace telka::mbk {

// The math library's worker threads pay for themselves only on large calls:
// waking them, and their spinning while they wait for the next call, costs
// more than a small product takes on one thread, and on a loaded machine a
// call waits for workers that are not running. So the library runs on one
// thread, and a call of at least `threaded_call_flops` floating-point
// operations may use the threads the library started with.
inline constexpr double threaded_call_flops = 1e8;

// The thread count the library started with (its own default, or what the
// environment asked for), read before the library is set to one thread.
int library_thread_count() noexcept;

// The thread count for one call of `flops` operations: 1 below the threshold,
// `library_thread_count()` from it on.
int thread_count_for(double flops) noexcept;

// Lets the library use `thread_count_for(flops)` threads for the calls made
// during the scope's life, and one thread again afterwards. Scopes nest: an
// inner scope that needs no more threads leaves the count alone.
class call_thread_scope {
public:
  explicit call_thread_scope(double flops) noexcept;
  ~call_thread_scope();
  call_thread_scope(call_thread_scope const&) = delete;
  call_thread_scope& operator=(call_thread_scope const&) = delete;

private:
  int previous_;
};

// Product of extents as a double, so that large extents cannot wrap.
constexpr double flop_count(std::int64_t a, std::int64_t b, std::int64_t c = 1, double factor = 1.0) noexcept {
  return factor * static_cast<double>(a) * static_cast<double>(b) * static_cast<double>(c);
}

} // namespace telka::mbk
