#include "computation_server/application/run.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>

#include <boost/asio/io_context.hpp>
#include <gflags/gflags.h>

#include "computation_server/application/parent_death_poller.hpp"
#include "computation_server/application/quit_listener.hpp"
#include "computation_server/application/stop_deadline.hpp"
#include "computation_server/service/uds_service.hpp"

DEFINE_string(unix_domain_socket, "", "unix domain socket to use");
DEFINE_bool(poll_parent, false, "exits if the parent process dies");

namespace telka::csvap {

namespace {

// A computation sees the interruption at its next check, far sooner; only a
// loop blocked outside any computation (a write to a full pipe) outlasts it.
constexpr std::chrono::milliseconds stop_grace{500};

// Stops the loop, and bounds the time the loop may take to notice.
struct stop_loop {
  boost::asio::io_context* loop;
  void operator()() const {
    loop->stop();
    stop_deadline::arm();
  }
};

} // namespace

int run(csven::request_processor const& processor, int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  if (FLAGS_unix_domain_socket.empty()) {
    std::fputs("Usage: vorn --unix_domain_socket <file>\n", stderr);
    return 1;
  }
  // A client that goes away before its answer is written must cost only its
  // connection: the failed write is reported as an error, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);

  boost::asio::io_context loop;
  // The stop signals are caught from before the socket listens: a client
  // may signal as soon as it can connect, and the signal must still stop
  // the loop so that the socket file is removed.
  srvsg::quit_listener quit(loop, stop_loop{&loop});
  srvhth::parent_death_poller poller(stop_loop{&loop});
  csvs::uds_service service(loop, processor, FLAGS_unix_domain_socket);
  // Built once the socket file is the service's own, so that a forced end
  // removes only that file.
  stop_deadline deadline(FLAGS_unix_domain_socket, stop_grace);
  service.run();
  if (FLAGS_poll_parent) poller.run();
  loop.run();
  return 0;
}

} // namespace telka::csvap
