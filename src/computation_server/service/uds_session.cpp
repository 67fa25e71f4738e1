#include "computation_server/service/uds_session.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <span>

#include <poll.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fmt/core.h>

#include "base/system/interruption.hpp"
#include "base/system/panic.hpp"
#include "computation_server/engine/process_request.hpp"
#include "computation_server/protocol/message_codec.hpp"
#include "serialization/binary/buffer_reader.hpp"

namespace telka::csvs {

namespace {

// The body length comes from the peer, so the buffer grows only as bytes
// arrive: each part is at least this long and at most as long as what has
// been received so far, which keeps the buffer within twice the bytes sent.
constexpr std::uint64_t minimum_body_part = 0x10000;

// The text of the exception being handled; call only inside a handler. When
// the text itself cannot be copied for lack of memory, a short one that needs
// no allocation stands in, so that no exception leaves a completion.
std::string current_failure_text() noexcept {
  try {
    try {
      throw;
    } catch (bassy::panic_error const& e) {
      return e.what();
    } catch (std::exception const& e) {
      return e.what();
    } catch (...) {
      return "unknown exception";
    }
  } catch (...) {
    return "out of memory";
  }
}

// Whether the peer has closed its end of the connection altogether. A peer
// that only shut down its sending side still waits for the answer and is not
// gone; a Unix stream socket reports the hang-up only for a full close.
bool is_peer_gone(int descriptor) {
  pollfd entry{descriptor, POLLIN, 0};
  if (::poll(&entry, 1, 0) != 1) return false;
  return (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

uds_session::uds_session(boost::asio::local::stream_protocol::socket&& socket,
                         csven::request_processor const& processor)
    : socket_(std::move(socket)), processor_(&processor) {}

void uds_session::run() { do_read_header(); }

void uds_session::do_read_header() {
  boost::asio::async_read(socket_, boost::asio::buffer(header_),
                          [self = shared_from_this()](boost::system::error_code const& error, std::size_t count) {
                            self->on_read_header(error, count);
                          });
}

void uds_session::on_read_header(boost::system::error_code const& error, std::size_t) {
  bassy::panic_recovery_scope scope;
  // The end of the input at (or within) a header ends the session quietly.
  if (error == boost::asio::error::eof) return;
  try {
    if (error) TELKA_PANIC(fmt::format("read header failed: {}", error.message()));
  } catch (...) {
    // Reported on standard error like every failure, but not answered: a
    // connection whose reads fail cannot be trusted with a reply.
    return;
  }
  try {
    message_header header = read_header(header_);
    if (header.version != protocol_version) {
      TELKA_PANIC(fmt::format("expected version but {} got version {}", protocol_version, header.version));
    }
    do_read_request(header.body_length);
  } catch (...) {
    answer_failure(current_failure_text(), after_failure::close_connection);
  }
}

void uds_session::do_read_request(std::uint64_t body_length) {
  body_length_ = body_length;
  body_.release();
  do_read_request_part();
}

void uds_session::do_read_request_part() {
  std::uint64_t received = body_.size();
  std::uint64_t part = std::min(body_length_ - received, std::max(minimum_body_part, received));
  // An allocation failure here is answered with its text, then the connection closes.
  std::span<std::byte> bytes = body_.extend(part);
  // Each read takes all the socket holds, up to the rest of the part; by
  // default every read would stop at 64 KiB.
  auto up_to_the_part = [](boost::system::error_code const& error, std::size_t) -> std::size_t {
    return error ? 0 : std::numeric_limits<std::size_t>::max();
  };
  boost::asio::async_read(socket_, boost::asio::buffer(bytes.data(), bytes.size()), up_to_the_part,
                          [self = shared_from_this()](boost::system::error_code const& error, std::size_t count) {
                            self->on_read_request(error, count);
                          });
}

void uds_session::on_read_request(boost::system::error_code const& error, std::size_t) {
  bassy::panic_recovery_scope scope;
  try {
    if (error) TELKA_PANIC(fmt::format("read request failed: {}", error.message()));
    if (body_.size() < body_length_) {
      do_read_request_part();
      return;
    }
  } catch (...) {
    answer_failure(current_failure_text(), after_failure::close_connection);
    return;
  }
  answer_request();
}

void uds_session::answer_request() {
  csvpv1::request request;
  try {
    srzb::buffer_reader source(body_.bytes(), nullptr);
    csvpv1::read_request(source, request);
    // The request owns copies of everything it read: the body's bytes, as
    // many as its arrays hold, need not stay beside them while it is
    // processed.
    body_.release();
  } catch (...) {
    // A body that does not decode leaves the framing untrustworthy.
    answer_failure(current_failure_text(), after_failure::close_connection);
    return;
  }
  try {
    // A stop that came while this body was read, or a client already gone,
    // leaves nothing to compute; long computations ask the same at their
    // checks.
    int descriptor = socket_.native_handle();
    auto client_gone = [descriptor] { return is_peer_gone(descriptor); };
    bassy::interruption_probe_scope probe(client_gone);
    bassy::check_interruption();
    csvpv1::response response;
    csven::process_request(response, *processor_, request);
    frame_response(buffer_, response);
    close_after_write_ = false;
    do_write_response();
  } catch (bassy::interruption_error const&) {
    // The server is stopping, or nobody waits for the answer: the request is
    // dropped unanswered and the session ends with it.
  } catch (...) {
    answer_failure(current_failure_text(), after_failure::read_next_request);
  }
}

void uds_session::answer_failure(std::string message, after_failure then) {
  try {
    close_after_write_ = then == after_failure::close_connection;
    frame_response(buffer_, csvpv1::response(csvpv1::error_response{std::move(message)}));
    do_write_response();
  } catch (...) {
    // Not even the answer can be sent: the session ends.
  }
}

void uds_session::do_write_response() {
  boost::asio::async_write(socket_, boost::asio::buffer(buffer_),
                           [self = shared_from_this()](boost::system::error_code const& error, std::size_t count) {
                             self->on_write_response(error, count);
                           });
}

void uds_session::on_write_response(boost::system::error_code const& error, std::size_t) {
  bassy::panic_recovery_scope scope;
  try {
    if (error) TELKA_PANIC(fmt::format("write response failed: {}", error.message()));
    if (close_after_write_) return;
    do_read_header();
  } catch (...) {
    // The session ends; the failure's line is already on standard error.
  }
}

} // namespace telka::csvs
