#include "computation_server/service/uds_service.hpp"

#include <cstdio>
#include <memory>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/core.h>

#include "computation_server/service/service_failure.hpp"
#include "computation_server/service/uds_session.hpp"

namespace telka::csvs {

namespace {
using stream_protocol = boost::asio::local::stream_protocol;

// The endpoint of the path; a path too long for the socket address is a bind
// failure like any other.
stream_protocol::endpoint make_endpoint(std::string const& path) {
  try {
    return stream_protocol::endpoint(path);
  } catch (boost::system::system_error const& e) {
    TELKA_SERVICE_FAILURE(fmt::format("failed to bind to socket: {}", e.code().message()));
  }
}
} // namespace

uds_service::uds_service(boost::asio::io_context& loop, csven::request_processor const& processor,
                         std::string_view path)
    : processor_(processor), path_(path), acceptor_(loop), socket_(loop) {
  boost::system::error_code error;
  acceptor_.open(stream_protocol(), error);
  if (error) TELKA_SERVICE_FAILURE(fmt::format("failed to open socket: {}", error.message()));
  // An existing file at the path makes binding fail; it is never removed first.
  acceptor_.bind(make_endpoint(path_), error);
  if (error) TELKA_SERVICE_FAILURE(fmt::format("failed to bind to socket: {}", error.message()));
  acceptor_.listen(128, error);
  if (error) TELKA_SERVICE_FAILURE(fmt::format("listen failed: {}", error.message()));
}

uds_service::~uds_service() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  std::remove(path_.c_str());
}

void uds_service::run() {
  if (acceptor_.is_open()) do_accept();
}

void uds_service::do_accept() {
  acceptor_.async_accept(socket_, [this](boost::system::error_code const& error) { on_accept(error); });
}

void uds_service::on_accept(boost::system::error_code const& error) {
  if (error == boost::asio::error::eof || error == boost::asio::error::operation_aborted) return;
  if (error) TELKA_SERVICE_FAILURE(fmt::format("accept failed: {}", error.message()));
  try {
    std::make_shared<uds_session>(std::move(socket_), processor_)->run();
  } catch (...) {
    // No memory for the session: its connection is dropped unanswered, and
    // the service goes on accepting.
    boost::system::error_code ignored;
    socket_.close(ignored);
  }
  try {
    do_accept();
  } catch (std::exception const& e) {
    TELKA_SERVICE_FAILURE(fmt::format("accept failed: {}", e.what()));
  }
}

} // namespace telka::csvs
