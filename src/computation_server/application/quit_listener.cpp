#include "computation_server/application/quit_listener.hpp"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/system/system_error.hpp>

#include "base/system/interruption.hpp"
#include "computation_server/application/stop_deadline.hpp"

namespace telka::srvsg {

namespace {

constexpr std::array<int, 3> quit_signals{SIGINT, SIGTERM, SIGQUIT};

// The pipe's write end, for the handler; -1 while no listener lives.
std::atomic<int> wakeup_write_end{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

extern "C" void on_quit_signal(int) {
  int saved_errno = errno;
  bassy::request_interruption();
  int descriptor = wakeup_write_end.load(std::memory_order_relaxed);
  if (descriptor >= 0) {
    char byte = 1;
    // The write end does not block: once a byte waits, more add nothing.
    [[maybe_unused]] ssize_t written = ::write(descriptor, &byte, 1);
  }
  // The loop thread may itself be blocked where no handler can reach it.
  csvap::stop_deadline::arm();
  errno = saved_errno;
}

[[noreturn]] void throw_system_error(char const* operation) {
  throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()), operation);
}

} // namespace

quit_listener::quit_listener(boost::asio::io_context& loop, std::function<void()> stop)
    : wakeup_(loop), stop_(std::move(stop)) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw_system_error("pipe");
  wakeup_.assign(ends[0]);
  wakeup_write_end.store(ends[1], std::memory_order_relaxed);

  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigfillset(&action.sa_mask);
  // Interrupted system calls of the computation resume.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < quit_signals.size(); ++i) {
    if (::sigaction(quit_signals[i], &action, &previous_[i]) != 0) throw_system_error("add");
  }
  do_await_quit();
}

quit_listener::~quit_listener() {
  for (std::size_t i = 0; i < quit_signals.size(); ++i) ::sigaction(quit_signals[i], &previous_[i], nullptr);
  int descriptor = wakeup_write_end.exchange(-1, std::memory_order_relaxed);
  if (descriptor >= 0) ::close(descriptor);
}

void quit_listener::do_await_quit() {
  // Whichever signal arrived, and whatever the outcome of the wait, the loop
  // stops; the listener does not wait again.
  wakeup_.async_read_some(boost::asio::buffer(byte_),
                          [this](boost::system::error_code const&, std::size_t) { stop_(); });
}

} // namespace telka::srvsg
