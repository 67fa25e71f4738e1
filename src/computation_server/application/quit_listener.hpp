#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace telka::srvsg {

// Stops the server once on SIGINT, SIGTERM or SIGQUIT. Waits from
// construction on.
//
// A request is computed synchronously on the event-loop thread, so a signal
// must act before the loop can run a completion: the signal handler itself
// requests interruption (the computation is abandoned at its next check) and
// writes a byte into a pipe whose read end the loop waits on; the completion
// of that wait stops the loop. The handler also arms the stop deadline, which
// ends the process should the loop thread be blocked where the wait's
// completion cannot run (a write to a full pipe).
class quit_listener {
public:
  quit_listener(boost::asio::io_context& loop, std::function<void()> stop);
  // Gives the three signals back their previous dispositions.
  ~quit_listener();
  quit_listener(quit_listener const&) = delete;
  quit_listener& operator=(quit_listener const&) = delete;

  void do_await_quit();

private:
  boost::asio::posix::stream_descriptor wakeup_;
  std::function<void()> stop_;
  std::array<std::byte, 1> byte_{};
  std::array<struct sigaction, 3> previous_{};
};

} // namespace telka::srvsg
