#include "computation_server/service/uds_service.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

#include <unistd.h>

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
// A name in the directory of the path, for the socket until it listens.
std::string temporary_path_for(std::string const& path) {
  std::string::size_type slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return fmt::format("{}.vorn-{}.listening", directory, ::getpid());
}

boost::system::error_code last_system_error() {
  return boost::system::error_code(errno, boost::system::system_category());
}

// Accept failures that pass once descriptors or buffers are given back.
bool is_temporary_accept_failure(boost::system::error_code const& error) {
  if (error.category() != boost::system::system_category()) return false;
  switch (error.value()) {
  case EMFILE:
  case ENFILE:
  case ENOBUFS:
  case ENOMEM:
  case ECONNABORTED:
    return true;
  default:
    return false;
  }
}

// Accepting again after a temporary failure waits this long, so that the
// open connections are served meanwhile.
constexpr std::chrono::milliseconds accept_retry_pause{100};

} // namespace

uds_service::uds_service(boost::asio::io_context& loop, csven::request_processor const& processor,
                         std::string_view path)
    : processor_(processor), path_(path), acceptor_(loop), socket_(loop), retry_timer_(loop) {
  boost::system::error_code error;
  acceptor_.open(stream_protocol(), error);
  if (error) TELKA_SERVICE_FAILURE(fmt::format("failed to open socket: {}", error.message()));
  // The socket is bound under a temporary name and appears at the path only
  // once it listens, so that a client that connects as soon as the file
  // exists is never refused. Linking (not renaming) it there fails on an
  // existing file, which is never removed or replaced.
  std::string temporary = temporary_path_for(path_);
  stream_protocol::endpoint endpoint = make_endpoint(path_);
  bool direct = temporary.size() >= sizeof(sockaddr_un::sun_path);
  // A temporary name too long for the socket address: the path is bound itself.
  acceptor_.bind(direct ? endpoint : make_endpoint(temporary), error);
  if (error) TELKA_SERVICE_FAILURE(fmt::format("failed to bind to socket: {}", error.message()));
  acceptor_.listen(128, error);
  if (error) {
    if (!direct) std::remove(temporary.c_str());
    TELKA_SERVICE_FAILURE(fmt::format("listen failed: {}", error.message()));
  }
  if (direct) return;
  if (::link(temporary.c_str(), path_.c_str()) != 0) error = last_system_error();
  std::remove(temporary.c_str());
  if (error) TELKA_SERVICE_FAILURE(fmt::format("failed to bind to socket: {}", error.message()));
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
  if (is_temporary_accept_failure(error)) {
    do_pause_accepting(error);
    return;
  }
  if (error) TELKA_SERVICE_FAILURE(fmt::format("accept failed: {}", error.message()));
  accept_failure_reported_ = false;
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

void uds_service::do_pause_accepting(boost::system::error_code const& error) {
  // Reported once for a run of failures; the next successful accept ends it.
  if (!accept_failure_reported_) {
    accept_failure_reported_ = true;
    std::fputs(fmt::format("accept failed: {}; retrying\n", error.message()).c_str(), stderr);
  }
  try {
    retry_timer_.expires_after(accept_retry_pause);
    retry_timer_.async_wait([this](boost::system::error_code const& wait_error) { on_accept_pause(wait_error); });
  } catch (std::exception const& e) {
    TELKA_SERVICE_FAILURE(fmt::format("accept failed: {}", e.what()));
  }
}

void uds_service::on_accept_pause(boost::system::error_code const& error) {
  if (error) return; // cancelled at teardown
  try {
    do_accept();
  } catch (std::exception const& e) {
    TELKA_SERVICE_FAILURE(fmt::format("accept failed: {}", e.what()));
  }
}

} // namespace telka::csvs
