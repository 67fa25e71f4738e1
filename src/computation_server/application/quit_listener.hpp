#pragma once

#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

namespace telka::srvsg {

// Stops the server once on SIGINT, SIGTERM or SIGQUIT. Waits from
// construction on.
class quit_listener {
public:
  quit_listener(boost::asio::io_context& loop, std::function<void()> stop);
  quit_listener(quit_listener const&) = delete;
  quit_listener& operator=(quit_listener const&) = delete;

  void do_await_quit();

private:
  boost::asio::signal_set signals_;
  std::function<void()> stop_;
};

} // namespace telka::srvsg
