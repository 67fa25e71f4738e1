#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/types.h>


namespace telka::srvhth {

// Stops the server when its parent process has ended: once a second it
// compares the parent's process id with the one it had at start-up (an
// orphan is handed to another process, not necessarily the first one) and
// checks for the first process as parent (a parent that died before the
// poller was built).
//
// The poll runs on a thread of its own, because a request is computed
// synchronously on the event-loop thread: on the parent's death it requests
// interruption (the computation is abandoned at its next check) and calls the
// stop function, which must therefore be callable from another thread (the
// event loop's stop is).
class parent_death_poller {
public:
  explicit parent_death_poller(std::function<void()> stop);
  // Ends the polling thread, if any, without waiting out its second.
  ~parent_death_poller();
  parent_death_poller(parent_death_poller const&) = delete;
  parent_death_poller& operator=(parent_death_poller const&) = delete;

  void run();

private:
  void poll_parent_state();
  bool parent_has_ended() const;

  std::function<void()> stop_;
  pid_t parent_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ending_ = false;
  std::thread thread_;
};

} // namespace telka::srvhth
