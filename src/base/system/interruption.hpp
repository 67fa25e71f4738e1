#pragma once

#include <chrono>

#include "base/function/function_ref.hpp"

namespace telka::bassy {

// Why a computation was abandoned.
enum class interruption_cause {
  // The server is stopping (a stop signal, or the parent process has gone).
  stop,
  // The one who asked for the computation no longer waits for it (the
  // request's probe said so).
  abandoned,
};

// Thrown at a check point once the computation in progress is to be
// abandoned. Deliberately not a std::exception: the handlers for
// std::exception and for optimizer failures inside the numerical code must
// not swallow it.
class interruption_error {
public:
  explicit interruption_error(interruption_cause cause = interruption_cause::stop) noexcept : cause_(cause) {}
  interruption_cause cause() const noexcept { return cause_; }
  char const* what() const noexcept {
    return cause_ == interruption_cause::stop ? "computation interrupted" : "computation abandoned";
  }

private:
  interruption_cause cause_;
};

// Asks every computation on any thread to stop at its next check.
// Async-signal-safe and callable from any thread.
void request_interruption() noexcept;

bool is_interruption_requested() noexcept;

// Clears the request, so that a process that handled one (a test) can compute
// again.
void withdraw_interruption_request() noexcept;

// The check that every loop which can run long calls between iterations:
// throws interruption_error once an interruption was requested, or when the
// probe of the current thread's interruption_probe_scope reports its work
// abandoned. Cheap enough for an inner loop: one relaxed atomic load, and with
// a probe installed one clock reading; the probe itself runs at most once per
// probe interval.
void check_interruption();

// While it lives, check_interruption on this thread also asks the probe
// (true: the work is no longer wanted), at most once per interval. Scopes
// nest; the innermost probe is asked, the first time at the first check.
// Neither copied nor moved.
class interruption_probe_scope {
public:
  static constexpr std::chrono::milliseconds default_interval{100};

  explicit interruption_probe_scope(basf::function_ref<bool()> abandoned,
                                    std::chrono::steady_clock::duration interval = default_interval) noexcept;
  ~interruption_probe_scope();
  interruption_probe_scope(interruption_probe_scope const&) = delete;
  interruption_probe_scope& operator=(interruption_probe_scope const&) = delete;

private:
  friend void check_interruption();

  basf::function_ref<bool()> abandoned_;
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point next_probe_;
  interruption_probe_scope* enclosing_;
};

} // namespace telka::bassy
