#pragma once

#include <functional>

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

namespace telka::srvhth {

// Stops the server when its parent process has ended: once a second it
// compares the parent's process id with the one it had at start-up (an
// orphan is handed to another process, not necessarily the first one).
class parent_death_poller {
public:
  parent_death_poller(boost::asio::io_context& loop, std::function<void()> stop);
  parent_death_poller(parent_death_poller const&) = delete;
  parent_death_poller& operator=(parent_death_poller const&) = delete;

  void run();

private:
  void do_poll_parent_state();
  void on_poll_timeout(boost::system::error_code const& error);

  boost::asio::steady_timer timer_;
  std::function<void()> stop_;
  pid_t parent_;
};

} // namespace telka::srvhth
