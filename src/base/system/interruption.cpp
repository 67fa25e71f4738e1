/*
 * Check points poll two sources: a process-wide flag that any thread or signal handler may set,
 * then the probe of the calling thread's innermost scope. The flag stays set after a throw, so
 * later checks throw too until it is withdrawn.
 */
#include "base/system/interruption.hpp"

#include <atomic>

namespace telka::bassy {

namespace {

// Relaxed order suffices because the flag publishes no other data.
std::atomic<bool> interruption_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from signal handlers");

thread_local interruption_probe_scope* current_probe = nullptr;

} // namespace

void request_interruption() noexcept { interruption_requested.store(true, std::memory_order_relaxed); }

bool is_interruption_requested() noexcept { return interruption_requested.load(std::memory_order_relaxed); }

void withdraw_interruption_request() noexcept { interruption_requested.store(false, std::memory_order_relaxed); }

void check_interruption() {
  if (is_interruption_requested()) {
    throw interruption_error(interruption_cause::stop);
  }
  interruption_probe_scope* probe = current_probe;
  if (probe == nullptr) return;
  auto now = std::chrono::steady_clock::now();
  if (now < probe->next_probe_) return;
  // Counted from this check, so missed probes are not made up: with a 100 ms interval, a check at
  // 250 ms sets 350 ms.
  probe->next_probe_ = now + probe->interval_;
  if (probe->abandoned_()) throw interruption_error(interruption_cause::abandoned);
}

interruption_probe_scope::interruption_probe_scope(basf::function_ref<bool()> abandoned,
                                                   std::chrono::steady_clock::duration interval) noexcept
    : abandoned_(abandoned), interval_(interval), next_probe_(std::chrono::steady_clock::now()),
      enclosing_(current_probe) {
  current_probe = this;
}

// Scopes must end on their own thread in reverse order of construction, or the pointer could name
// a destroyed scope.
interruption_probe_scope::~interruption_probe_scope() { current_probe = enclosing_; }

} // namespace telka::bassy
