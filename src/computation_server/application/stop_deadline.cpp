#include "computation_server/application/stop_deadline.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace telka::csvap {

namespace {

// The write end of the current deadline's pipe; -1 while none lives.
std::atomic<int> armed_write_end{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

// Waits until the descriptor is readable or the timeout (negative: none)
// has passed, then drains it. True when it was readable.
bool wait_readable(int descriptor, int timeout_ms) {
  pollfd entry{.fd = descriptor, .events = POLLIN, .revents = 0};
  if (::poll(&entry, 1, timeout_ms) <= 0) return false;
  // The pipe does not block and holds one byte per request since the last
  // drain, at most its capacity of 64 KiB (1024 reads); the reads stop at
  // the first short one.
  std::array<char, 64> bytes;
  for (int read = 0; read < 1024; ++read) {
    if (::read(descriptor, bytes.data(), bytes.size()) < static_cast<ssize_t>(bytes.size())) break;
  }
  return true;
}

void wake(int descriptor) {
  char byte = 1;
  // The write end does not block: once a byte waits, more add nothing.
  [[maybe_unused]] ssize_t written = ::write(descriptor, &byte, 1);
}

} // namespace

stop_deadline::stop_deadline(std::string socket_path, std::chrono::milliseconds grace)
    : socket_path_(std::move(socket_path)), grace_(grace) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_end_ = ends[0];
  write_end_ = ends[1];
  // The stop signals are handled by the quit listener's handler on whatever
  // thread they reach; this thread must not be interrupted by them.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int signal : {SIGINT, SIGTERM, SIGQUIT}) sigaddset(&blocked, signal);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  try {
    thread_ = std::thread([this] { watch(); });
  } catch (std::system_error const&) {
    // No thread: the normal stop is all there is.
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (thread_.joinable()) armed_write_end.store(write_end_, std::memory_order_relaxed);
}

stop_deadline::~stop_deadline() {
  armed_write_end.store(-1, std::memory_order_relaxed);
  if (thread_.joinable()) {
    ending_.store(true, std::memory_order_release);
    wake(write_end_);
    thread_.join();
  }
  if (read_end_ >= 0) ::close(read_end_);
  if (write_end_ >= 0) ::close(write_end_);
}

void stop_deadline::arm() noexcept {
  int saved_errno = errno;
  int descriptor = armed_write_end.load(std::memory_order_relaxed);
  if (descriptor >= 0) wake(descriptor);
  errno = saved_errno;
}

void stop_deadline::watch() {
  // Until a stop is requested, or the server ends. The stop signals are
  // blocked here, so the wait is not interrupted; should it fail all the
  // same, only the normal stop remains.
  while (!wait_readable(read_end_, -1)) {
    if (errno != EINTR) return;
  }
  if (ending_.load(std::memory_order_acquire)) return;
  // The grace period on the steady clock. Further stop requests wake the
  // wait early without extending it; past a few dozen of them the server is
  // asked to stop often enough that the rest of the period helps no one.
  auto const deadline = std::chrono::steady_clock::now() + grace_;
  constexpr int max_wakeups = 64;
  for (int wakeup = 0; wakeup < max_wakeups; ++wakeup) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    wait_readable(read_end_, static_cast<int>(left.count()));
    if (ending_.load(std::memory_order_acquire)) return;
  }
  // The loop did not stop in time. The event-loop thread may hold the locks
  // of the standard streams or of the heap: only system calls from here.
  ::unlink(socket_path_.c_str());
  ::_exit(0);
}

} // namespace telka::csvap
