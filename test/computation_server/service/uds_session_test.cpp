// Sessions over a connected socket pair, with processors that succeed or fail
// in each way a request can fail. The service's event loop runs on its own
// thread; the test is the client.

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "base/assert/assert.hpp"
#include "base/system/panic.hpp"
#include "computation_server/protocol/message_codec.hpp"
#include "computation_server/service/uds_session.hpp"
#include "computation_server/service/untouched_processor.hpp"
#include "serialization/binary/n_array_codec.hpp"
#include "serialization/binary/string_codec.hpp"
#include "serialization/binary/variant_codec.hpp"
#include "serialization/binary/write_buffer.hpp"

namespace telka::csvs {
namespace {

using stream_protocol = boost::asio::local::stream_protocol;

// Answers a Bayesian GLM request by the first target value: 1 panics, 2
// fails an assertion, 3 throws a standard exception, 4 something that is
// none, 5 runs out of memory; any other value is echoed in the weights. The
// other kinds leave the response untouched.
class scripted_processor final : public untouched_processor {
public:
  void process_fit_bayesian_glm_request(csvpv1::response& response,
                                        csvpv1::fit_bayesian_glm_request const& request) const override {
    double what = request.target_vector.size() > 0 ? request.target_vector[0] : 0;
    long one = 1, two = 2;
    if (what == 1) TELKA_PANIC("unsupported request");
    if (what == 2) TELKA_ASSERT(one == two);
    if (what == 3) throw std::runtime_error("runtime failure");
    if (what == 4) throw 42;
    if (what == 5) throw std::bad_alloc();
    csvpv1::fit_bayesian_glm_response answer;
    answer.weight_vector = request.target_vector;
    answer.noise_variance = 0.25;
    response = std::move(answer);
  }
};

std::vector<std::byte> framed(std::vector<std::byte> const& body, std::uint16_t version = 1) {
  std::vector<std::byte> bytes(header_size + body.size());
  std::uint64_t length = body.size();
  std::memcpy(bytes.data(), &version, 2);
  std::memcpy(bytes.data() + 2, &length, 8);
  if (!body.empty()) std::memcpy(bytes.data() + header_size, body.data(), body.size());
  return bytes;
}

std::vector<std::byte> bayesian_glm_body(double first_target) {
  csvpv1::request message = csvpv1::fit_bayesian_glm_request{{}, n_array<double, 1>{first_target, 8.0}};
  std::vector<std::byte> body;
  srzb::write_buffer(body, message);
  return body;
}

class session : public testing::Test {
protected:
  session() : work_(boost::asio::make_work_guard(loop_)), client_(client_loop_), server_end_(loop_) {
    boost::asio::local::connect_pair(client_, server_end_);
    auto session = std::make_shared<uds_session>(std::move(server_end_), processor_);
    session_ = session;
    session->run();
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~session() override {
    boost::system::error_code ignored;
    client_.close(ignored);
    work_.reset();
    loop_.stop();
    thread_.join();
  }

  void send(std::vector<std::byte> const& bytes) { boost::asio::write(client_, boost::asio::buffer(bytes)); }

  // The next message's body, after checking its header.
  std::vector<std::byte> receive_body() {
    std::array<std::byte, header_size> header;
    boost::asio::read(client_, boost::asio::buffer(header));
    auto h = read_header(header);
    EXPECT_EQ(1, h.version);
    std::vector<std::byte> body(h.body_length);
    boost::asio::read(client_, boost::asio::buffer(body));
    return body;
  }

  // The message of an error_response body.
  std::string receive_error() {
    auto body = receive_body();
    EXPECT_FALSE(body.empty());
    if (body.empty()) return {};
    EXPECT_EQ(0, static_cast<int>(body[0]));
    std::uint64_t n = 0;
    std::memcpy(&n, body.data() + 1, 8);
    EXPECT_EQ(body.size(), 9 + n);
    return std::string(reinterpret_cast<char const*>(body.data()) + 9, n);
  }

  bool closed_by_server() {
    std::byte one;
    boost::system::error_code error;
    boost::asio::read(client_, boost::asio::buffer(&one, 1), error);
    // Closing with unread bytes still queued (a body after a refused header)
    // reaches the client as a reset once it has read everything sent to it.
    return error == boost::asio::error::eof || error == boost::asio::error::connection_reset;
  }

  // Whether the session has ended, waiting up to a few seconds for it.
  bool session_ends() {
    for (int k = 0; k < 500 && !session_.expired(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return session_.expired();
  }

  scripted_processor processor_;
  std::weak_ptr<uds_session> session_;
  boost::asio::io_context loop_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::io_context client_loop_;
  stream_protocol::socket client_;
  stream_protocol::socket server_end_;
  std::thread thread_;
};

TEST_F(session, processing_failures_are_answered_and_the_connection_stays) {
  struct row {
    double first_target;
    std::string message;
  };
  std::vector<row> rows = {
      {1, "unsupported request"},
      {2, "assertion failure: one == two evaluated to 1 == 2"},
      {3, "runtime failure"},
      {4, "unknown exception"},
      {5, "std::bad_alloc"},
  };
  for (auto const& r : rows) {
    send(framed(bayesian_glm_body(r.first_target)));
    EXPECT_EQ(r.message, receive_error()) << r.first_target;
  }
  // A following valid request is answered normally.
  send(framed(bayesian_glm_body(7)));
  auto body = receive_body();
  csvpv1::fit_bayesian_glm_response expected;
  expected.weight_vector = n_array<double, 1>{7.0, 8.0};
  expected.noise_variance = 0.25;
  std::vector<std::byte> expected_body;
  srzb::counting_writer counter;
  csvpv1::write_response(counter, csvpv1::response(expected));
  expected_body.resize(counter.count());
  srzb::buffer_writer sink(expected_body);
  csvpv1::write_response(sink, csvpv1::response(expected));
  EXPECT_EQ(expected_body, body);
  EXPECT_EQ(3, static_cast<int>(body[0]));
}

TEST_F(session, untouched_response_is_the_empty_error_response) {
  std::vector<std::byte> body = {std::byte{2}};
  auto rest = bayesian_glm_body(0);
  body.insert(body.end(), rest.begin() + 1, rest.end());
  send(framed(body));
  EXPECT_EQ("", receive_error());
  send(framed(body));
  EXPECT_EQ("", receive_error());
}

TEST_F(session, framing_failures_close_the_connection_after_the_answer) {
  send(framed(bayesian_glm_body(7), 3));
  EXPECT_EQ("expected version but 1 got version 3", receive_error());
  EXPECT_TRUE(closed_by_server());
}

TEST_F(session, undecodable_body_closes_the_connection) {
  auto body = bayesian_glm_body(7);
  body.pop_back();
  send(framed(body));
  EXPECT_EQ("serialization_error", receive_error());
  EXPECT_TRUE(closed_by_server());
}

TEST_F(session, body_ending_early_is_a_read_failure) {
  auto bytes = framed(bayesian_glm_body(7));
  bytes.resize(bytes.size() - 3);
  send(bytes);
  client_.shutdown(stream_protocol::socket::shutdown_send);
  EXPECT_EQ("read request failed: End of file", receive_error());
  EXPECT_TRUE(closed_by_server());
}

// A client that closes with a response still unread resets the connection:
// the header read fails with an error other than the end of the input, which
// is reported on standard error and not answered, and the session ends.
TEST_F(session, failed_header_read_ends_the_session_without_answer) {
  testing::internal::CaptureStderr();
  send(framed(bayesian_glm_body(7)));
  while (client_.available() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  client_.close();
  bool ended = session_ends();
  std::string stderr_text = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ended);
  EXPECT_NE(std::string::npos, stderr_text.find(" panic: read header failed: ")) << stderr_text;
}

TEST_F(session, end_of_input_between_messages_ends_the_session_quietly) {
  testing::internal::CaptureStderr();
  send(framed(bayesian_glm_body(7)));
  receive_body();
  client_.shutdown(stream_protocol::socket::shutdown_send);
  bool ended = session_ends();
  EXPECT_TRUE(ended);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(session, body_larger_than_one_part_is_read_whole) {
  csvpv1::request message = csvpv1::fit_bayesian_glm_request{{}, n_array<double, 1>(shape<1>{100000}, 7.0)};
  std::vector<std::byte> body;
  srzb::write_buffer(body, message);
  ASSERT_GT(body.size(), 4u * 0x10000);
  send(framed(body));
  auto answer = receive_body();
  EXPECT_EQ(3, static_cast<int>(answer[0]));
  std::uint64_t count = 0;
  std::memcpy(&count, answer.data() + 1, 8);
  EXPECT_EQ(100000u, count);
}

// A body of 24 MB that arrives in pieces of odd lengths, with pauses that
// let the session's reads end inside its parts: the request decoded from
// it holds every value sent, which the processor echoes.
TEST_F(session, body_arriving_in_pieces_is_decoded_whole) {
  constexpr long count = 3000000;
  n_array<double, 1> target(shape<1>{count});
  for (long k = 0; k < count; ++k) target[k] = 8.0 + 0.5 * static_cast<double>(k);
  csvpv1::request message = csvpv1::fit_bayesian_glm_request{{}, target};
  std::vector<std::byte> body;
  srzb::write_buffer(body, message);
  auto bytes = framed(body);
  std::thread writer([&] {
    std::size_t sent = 0, piece = 1;
    while (sent < bytes.size()) {
      std::size_t n = std::min(piece, bytes.size() - sent);
      boost::asio::write(client_, boost::asio::buffer(bytes.data() + sent, n));
      sent += n;
      piece = piece * 3 + 7;
      if (piece > (std::size_t{3} << 20)) piece = 12345;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  auto answer = receive_body();
  writer.join();
  // The kind, the weights, an empty covariance matrix and the noise variance.
  ASSERT_EQ(1 + 8 + 8 * static_cast<std::size_t>(count) + 16 + 8, answer.size());
  EXPECT_EQ(3, static_cast<int>(answer[0]));
  std::uint64_t echoed = 0;
  std::memcpy(&echoed, answer.data() + 1, 8);
  ASSERT_EQ(static_cast<std::uint64_t>(count), echoed);
  long differing = 0;
  for (long k = 0; k < count; ++k) {
    double value = 0;
    std::memcpy(&value, answer.data() + 9 + 8 * k, 8);
    differing += value != target[k];
  }
  EXPECT_EQ(0, differing);
}

} // namespace
} // namespace telka::csvs
