#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace telka::csvap {

// Bounds the time from a stop request (a stop signal, the parent's death) to
// the end of the process.
//
// The normal stop runs on the event-loop thread: the loop stops between
// handlers, the service closes its acceptor and removes the socket file. A
// request being computed sees the interruption at its next check, well
// within the grace period. But the loop thread can be blocked outside any
// computation, in a write to a full standard output or error pipe that its
// reader never drains; no signal handler can unblock that write. The
// deadline's own thread then removes the socket file and ends the process
// with status 0 once the grace period has passed.
//
// One deadline lives at a time (the signal handler reaches it through a
// process-wide descriptor). Neither copied nor moved.
class stop_deadline {
public:
  // Takes a copy of the socket path now, so that the forced end allocates
  // nothing. Without a thread (creation failed) only the normal stop remains.
  stop_deadline(std::string socket_path, std::chrono::milliseconds grace);
  // The normal stop has finished (or the server ends another way): ends the
  // thread without forcing anything.
  ~stop_deadline();
  stop_deadline(stop_deadline const&) = delete;
  stop_deadline& operator=(stop_deadline const&) = delete;

  // Starts the grace period of the current deadline, if any. Async-signal-
  // safe and callable from any thread; later calls add nothing.
  static void arm() noexcept;

private:
  void watch();

  std::string socket_path_;
  std::chrono::milliseconds grace_;
  int read_end_ = -1;
  int write_end_ = -1;
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

} // namespace telka::csvap
