#pragma once

#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>

#include "computation_server/engine/request_processor.hpp"

namespace telka::csvs {

// The listening Unix domain socket: accepts connections one at a time and
// hands each to a new session. Constructing it opens, binds and listens;
// failures end the process. Accept failures that pass once resources are
// given back (out of descriptors or buffers) are reported once and retried
// after a short pause while the open connections go on being served.
// Destroying it closes the acceptor and removes the socket file.
class uds_service {
public:
  uds_service(boost::asio::io_context& loop, csven::request_processor const& processor, std::string_view path);
  ~uds_service();
  uds_service(uds_service const&) = delete;
  uds_service& operator=(uds_service const&) = delete;

  void run();

private:
  void do_accept();
  void on_accept(boost::system::error_code const& error);
  void do_pause_accepting(boost::system::error_code const& error);
  void on_accept_pause(boost::system::error_code const& error);

  csven::request_processor const& processor_;
  std::string path_;
  boost::asio::local::stream_protocol::acceptor acceptor_;
  boost::asio::local::stream_protocol::socket socket_;
  boost::asio::steady_timer retry_timer_;
  bool accept_failure_reported_ = false;
};

} // namespace telka::csvs
