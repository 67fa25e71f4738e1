#include "computation_server/application/parent_death_poller.hpp"

#include <chrono>

#include <unistd.h>

namespace telka::srvhth {

parent_death_poller::parent_death_poller(boost::asio::io_context& loop, std::function<void()> stop)
    : timer_(loop), stop_(std::move(stop)), parent_(getppid()) {}

void parent_death_poller::run() { do_poll_parent_state(); }

void parent_death_poller::do_poll_parent_state() {
  timer_.expires_after(std::chrono::seconds(1));
  timer_.async_wait([this](boost::system::error_code const& error) { on_poll_timeout(error); });
}

void parent_death_poller::on_poll_timeout(boost::system::error_code const& error) {
  // A cancelled or failed wait ends polling silently.
  if (error) return;
  if (getppid() != parent_) {
    stop_();
    return;
  }
  try {
    do_poll_parent_state();
  } catch (...) {
    // A timer that cannot be armed again ends polling; the server goes on.
  }
}

} // namespace telka::srvhth
