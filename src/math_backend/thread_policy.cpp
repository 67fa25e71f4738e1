#include "math_backend/thread_policy.hpp"

#include <atomic>

// The thread controls of the installed library; declared here so that the
// CBLAS header in use need not be the library's own.
extern "C" {
void openblas_set_num_threads(int num_threads);
int openblas_get_num_threads(void);
}

namespace telka::mbk {

namespace {

// The library initializes itself when it is loaded, before this file's
// initializer runs: its count is read once and the library set to one
// thread before main.
struct thread_state {
  int library_count;
  std::atomic<int> current{1};

  thread_state() : library_count(openblas_get_num_threads()) {
    if (library_count < 1) library_count = 1;
    openblas_set_num_threads(1);
  }
};

thread_state& state() {
  static thread_state instance;
  return instance;
}

[[maybe_unused]] thread_state& initializer = state();

void set_threads(int count) {
  auto& s = state();
  if (s.current.exchange(count) != count) openblas_set_num_threads(count);
}

} // namespace

int library_thread_count() noexcept { return state().library_count; }

int thread_count_for(double flops) noexcept { return flops >= threaded_call_flops ? library_thread_count() : 1; }

call_thread_scope::call_thread_scope(double flops) noexcept : previous_(state().current.load()) {
  int wanted = thread_count_for(flops);
  if (wanted > previous_) set_threads(wanted);
}

call_thread_scope::~call_thread_scope() { set_threads(previous_); }

} // namespace telka::mbk
