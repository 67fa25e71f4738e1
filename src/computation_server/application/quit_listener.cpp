#include "computation_server/application/quit_listener.hpp"

#include <csignal>

namespace telka::srvsg {

quit_listener::quit_listener(boost::asio::io_context& loop, std::function<void()> stop)
    : signals_(loop), stop_(std::move(stop)) {
  signals_.add(SIGINT);
  signals_.add(SIGTERM);
  signals_.add(SIGQUIT);
  do_await_quit();
}

void quit_listener::do_await_quit() {
  // Whichever signal arrived, and whatever the outcome of the wait, the loop
  // stops; the listener does not wait again.
  signals_.async_wait([this](boost::system::error_code const&, int) { stop_(); });
}

} // namespace telka::srvsg
