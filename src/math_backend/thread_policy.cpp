#include "math_backend/thread_policy.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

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

long cpu_count() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
}

// The running-task count of /proc/loadavg ("a b c running/total last"): the
// tasks on a core or waiting for one at this moment; 0 when it cannot be read.
long runnable_task_count() {
  int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  ssize_t length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (length <= 0) return 0;
  text[length] = '\0';
  char* field = text;
  for (int k = 0; k < 3 && field; ++k) {
    field = std::strchr(field, ' ');
    if (field) ++field;
  }
  return field ? std::strtol(field, nullptr, 10) : 0;
}

machine_load current_load() {
  machine_load load;
  load.cpus = cpu_count();
  long runnable = runnable_task_count();
  // Unknown: every core counts as free.
  load.runnable_tasks = runnable > 0 ? runnable : 1;
  return load;
}

} // namespace

int library_thread_count() noexcept { return state().library_count; }

int choose_thread_count(double flops, machine_load const& load, int library_threads) noexcept {
  if (!(flops >= threaded_call_flops) || library_threads <= 1) return 1;
  long others = std::max(0L, load.runnable_tasks - 1);
  long free = load.cpus - others;
  return static_cast<int>(std::clamp<long>(free, 1, library_threads));
}

int thread_count_for(double flops) noexcept {
  if (!(flops >= threaded_call_flops) || library_thread_count() <= 1) return 1;
  return choose_thread_count(flops, current_load(), library_thread_count());
}

void run_pieces(long pieces, double flops, basf::function_ref<void(long)> piece) {
  long threads = std::min<long>(pieces, thread_count_for(flops));
  if (threads <= 1) {
    for (long i = 0; i < pieces; ++i) piece(i);
    return;
  }
  std::atomic<long> next{0};
  auto work = [&] {
    for (long i = next.fetch_add(1); i < pieces; i = next.fetch_add(1)) piece(i);
  };
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(threads - 1));
  for (long t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (auto& worker : workers) worker.join();
}

} // namespace telka::mbk
