#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>

#include "computation_server/engine/request_processor.hpp"
#include "computation_server/service/body_buffer.hpp"
#include "computation_server/service/framing.hpp"

namespace telka::csvs {

// One connection: header, body, computation, response, strictly in turn, for
// any number of messages. Every pending operation holds the session, which
// ends (closing the connection) when a completion starts no new operation.
class uds_session : public std::enable_shared_from_this<uds_session> {
public:
  uds_session(boost::asio::local::stream_protocol::socket&& socket, csven::request_processor const& processor);

  void run();

private:
  void do_read_header();
  void on_read_header(boost::system::error_code const& error, std::size_t count);
  void do_read_request(std::uint64_t body_length);
  // Grows the body by its next part and reads it.
  void do_read_request_part();
  void on_read_request(boost::system::error_code const& error, std::size_t count);
  // Decodes, processes and frames the answer of a completely read body.
  void answer_request();
  // What follows an answered failure: the next header, or the end of a
  // connection whose framing can no longer be trusted.
  enum class after_failure { read_next_request, close_connection };
  // Frames an error_response carrying the failure's text and writes it.
  void answer_failure(std::string message, after_failure then);
  void do_write_response();
  void on_write_response(boost::system::error_code const& error, std::size_t count);

  boost::asio::local::stream_protocol::socket socket_;
  csven::request_processor const* processor_;
  std::array<std::byte, header_size> header_{};
  // The body being read. It grows by parts as the bytes arrive, up to the
  // size of the request's input, in a mapping of its own: on the heap the
  // blocks it grew through would stay with the process as kept free memory,
  // resident beside the computation's workspaces. Released once the request
  // is decoded.
  body_buffer body_;
  // Every framed response of the connection; its capacity only grows.
  std::vector<std::byte> buffer_;
  std::uint64_t body_length_ = 0;
  bool close_after_write_ = false;
};

} // namespace telka::csvs
