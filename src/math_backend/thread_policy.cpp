#include "math_backend/thread_policy.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

using clock_type = std::chrono::steady_clock;

// After a call the library's workers spin for about a tenth of a second
// before they sleep; while they spin they count as runnable tasks.
constexpr auto worker_spin_time = std::chrono::milliseconds(200);

// The library initializes itself when it is loaded, before this file's
// initializer runs: its count is read once and the library set to one
// thread before main.
struct thread_state {
  int library_count;
  std::atomic<int> current{1};
  std::atomic<int> last_threads{1};
  std::atomic<clock_type::rep> last_end{0};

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
  auto& s = state();
  machine_load load;
  load.cpus = cpu_count();
  long runnable = runnable_task_count();
  // Unknown: every core counts as free.
  load.runnable_tasks = runnable > 0 ? runnable : 1;
  auto since = clock_type::now() - clock_type::time_point(clock_type::duration(s.last_end.load()));
  if (since < worker_spin_time) load.own_workers = s.last_threads.load() - 1;
  return load;
}

} // namespace

int library_thread_count() noexcept { return state().library_count; }

int choose_thread_count(double flops, machine_load const& load, int library_threads) noexcept {
  if (!(flops >= threaded_call_flops) || library_threads <= 1) return 1;
  long others = std::max(0L, load.runnable_tasks - 1 - std::max(0L, load.own_workers));
  long free = load.cpus - others;
  return static_cast<int>(std::clamp<long>(free, 1, library_threads));
}

int thread_count_for(double flops) noexcept {
  if (!(flops >= threaded_call_flops) || library_thread_count() <= 1) return 1;
  return choose_thread_count(flops, current_load(), library_thread_count());
}

call_thread_scope::call_thread_scope(double flops) noexcept : previous_(state().current.load()), threads_(1) {
  // Inside a scope that chose already, nothing changes.
  if (previous_ > 1) return;
  threads_ = thread_count_for(flops);
  if (threads_ > 1) set_threads(threads_);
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

call_thread_scope::~call_thread_scope() {
  if (threads_ <= 1) return;
  auto& s = state();
  set_threads(previous_);
  s.last_threads.store(threads_);
  s.last_end.store(clock_type::now().time_since_epoch().count());
}

} // namespace telka::mbk
