// Reading and decoding a large request body in a session, beside the least
// work that takes, in the same run: the same framed bytes read through a
// Unix socket pair into one preallocated buffer by a plain loop of reads,
// then copied once (into a second preallocated buffer), as decoding copies
// the arrays out of the body. Both buffers of the reference are written
// once before it is timed, so it takes no page faults. A second reference
// does the same in memory mapped afresh for each request, as a server that
// keeps nothing between requests must.
//
// The request is a ridge fit of n x 20,000 features (16 MB at n = 100, 80 MB
// at n = 500), sent again and again on one connection by a client thread
// that writes the whole message with a loop of writes. The time of a request
// runs from the client's first write to the moment the processor receives
// the decoded request (the body read, decoded and released); the processor
// leaves the answer an empty error_response, which the client reads before
// the next request. The counters give the references' times, the ratios of ours
// to them, and the minor page faults of the process per request (ours).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "base/memory/page_mapping.hpp"
#include "computation_server/protocol/message_codec.hpp"
#include "computation_server/service/uds_session.hpp"
#include "computation_server/service/untouched_processor.hpp"
#include "serialization/binary/n_array_codec.hpp"
#include "serialization/binary/string_codec.hpp"
#include "serialization/binary/variant_codec.hpp"
#include "serialization/binary/write_buffer.hpp"

namespace {

using namespace telka;
using clock_type = std::chrono::steady_clock;
using stream_protocol = boost::asio::local::stream_protocol;

constexpr long features = 20000;

// The framed message of a ridge fit of n samples.
std::vector<std::byte> framed_request(long n) {
  csvpv1::fit_glm_request fit;
  fit.feature_matrix = n_array<double, 2>(shape<2>{n, features}, 0.5);
  fit.target_vector = n_array<double, 1>(shape<1>{n}, 1.0);
  fit.warm_start = n_array<double, 1>();
  csvpv1::request message = std::move(fit);
  std::vector<std::byte> body;
  srzb::write_buffer(body, message);
  std::vector<std::byte> bytes(csvs::header_size + body.size());
  std::uint64_t length = body.size();
  std::memcpy(bytes.data(), &csvs::protocol_version, 2);
  std::memcpy(bytes.data() + 2, &length, 8);
  std::memcpy(bytes.data() + csvs::header_size, body.data(), body.size());
  return bytes;
}

long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Writes all of the bytes with a plain loop, as a client does.
void write_all(int descriptor, std::vector<std::byte> const& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t count = ::write(descriptor, bytes.data() + sent, bytes.size() - sent);
    if (count <= 0) std::abort();
    sent += static_cast<std::size_t>(count);
  }
}

void read_all(int descriptor, std::byte* data, std::size_t length) {
  std::size_t received = 0;
  while (received < length) {
    ssize_t count = ::read(descriptor, data + received, length - received);
    if (count <= 0) std::abort();
    received += static_cast<std::size_t>(count);
  }
}

// The moment a decoded dense fit request arrives; every other kind is not sent.
class timing_processor final : public csvs::untouched_processor {
public:
  void process_fit_glm_request(csvpv1::response&, csvpv1::fit_glm_request const& request) const override {
    decoded = clock_type::now();
    rows = request.feature_matrix.rows();
  }

  mutable clock_type::time_point decoded;
  mutable long rows = 0;
};

// The least work: a plain loop of reads into one written buffer, one copy.
double least_work_seconds(std::vector<std::byte> const& bytes, std::byte* buffer, std::byte* copy) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  clock_type::time_point start;
  std::thread client([&] {
    start = clock_type::now();
    write_all(ends[0], bytes);
  });
  std::array<std::byte, csvs::header_size> header;
  read_all(ends[1], header.data(), header.size());
  std::size_t length = bytes.size() - csvs::header_size;
  read_all(ends[1], buffer, length);
  std::memcpy(copy, buffer, length);
  auto end = clock_type::now();
  client.join();
  ::close(ends[0]);
  ::close(ends[1]);
  return std::chrono::duration<double>(end - start).count();
}

// The same in memory mapped for the request, the buffer given back after
// the copy, as a server that keeps no memory between requests has it: the
// pages of the buffer and of the copy are brought in (as huge pages where
// granted) by the work itself, and the buffer's unmapping is timed too.
double least_work_in_fresh_memory_seconds(std::vector<std::byte> const& bytes) {
  std::size_t mapped = memmg::whole_pages(bytes.size() - csvs::header_size);
  void* buffer = memmg::map_pages(mapped, false);
  void* copy = memmg::map_pages(mapped, false);
  memmg::advise_huge_pages_of_mapping(buffer, mapped);
  memmg::advise_huge_pages_of_mapping(copy, mapped);
  double seconds = least_work_seconds(bytes, static_cast<std::byte*>(buffer), static_cast<std::byte*>(copy));
  auto start = clock_type::now();
  memmg::unmap_pages(buffer, mapped);
  seconds += std::chrono::duration<double>(clock_type::now() - start).count();
  memmg::unmap_pages(copy, mapped);
  return seconds;
}

void BM_session_read_decode_beside_least_work(benchmark::State& state) {
  long n = state.range(0);
  auto bytes = framed_request(n);
  std::size_t length = bytes.size() - csvs::header_size;
  std::vector<std::byte> buffer(length, std::byte{1}), copy(length, std::byte{1});

  timing_processor processor;
  boost::asio::io_context loop;
  auto work = boost::asio::make_work_guard(loop);
  stream_protocol::socket client(loop), server_end(loop);
  boost::asio::local::connect_pair(client, server_end);
  std::make_shared<csvs::uds_session>(std::move(server_end), processor)->run();
  std::thread server([&] { loop.run(); });

  double ours = 0, least = 0, least_fresh = 0;
  long faults = 0, requests = 0;
  for (auto _ : state) {
    long faults_before = minor_faults();
    clock_type::time_point start;
    std::thread writer([&] {
      start = clock_type::now();
      write_all(client.native_handle(), bytes);
    });
    std::array<std::byte, csvs::header_size> header;
    read_all(client.native_handle(), header.data(), header.size());
    std::vector<std::byte> answer(csvs::read_header(header).body_length);
    read_all(client.native_handle(), answer.data(), answer.size());
    writer.join();
    faults += minor_faults() - faults_before;
    if (processor.rows != n) state.SkipWithError("the request was not decoded");
    double seconds = std::chrono::duration<double>(processor.decoded - start).count();
    state.SetIterationTime(seconds);
    ours += seconds;
    least += least_work_seconds(bytes, buffer.data(), copy.data());
    least_fresh += least_work_in_fresh_memory_seconds(bytes);
    ++requests;
  }
  client.close();
  work.reset();
  server.join();
  state.counters["body_MB"] = static_cast<double>(length) / 1e6;
  state.counters["least_work_ms"] = 1e3 * least / static_cast<double>(requests);
  state.counters["ratio"] = ours / least;
  state.counters["fresh_least_work_ms"] = 1e3 * least_fresh / static_cast<double>(requests);
  state.counters["fresh_ratio"] = ours / least_fresh;
  state.counters["faults_per_request"] = static_cast<double>(faults) / static_cast<double>(requests);
}

BENCHMARK(BM_session_read_decode_beside_least_work)
    ->Arg(100)
    ->Arg(500)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

} // namespace
