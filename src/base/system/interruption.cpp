#include "base/system/interruption.hpp"

#include <atomic>

namespace telka::bassy {

namespace {

std::atomic<bool> interruption_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from signal handlers");

} // namespace

void request_interruption() noexcept { interruption_requested.store(true, std::memory_order_relaxed); }

bool is_interruption_requested() noexcept { return interruption_requested.load(std::memory_order_relaxed); }

void check_interruption() {
  if (is_interruption_requested()) {
    throw interruption_error{};
  }
}

} // namespace telka::bassy
