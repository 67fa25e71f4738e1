#include "computation_server/application/parent_death_poller.hpp"

#include <chrono>

#include <unistd.h>

#include "base/system/interruption.hpp"

namespace telka::srvhth {

parent_death_poller::parent_death_poller(std::function<void()> stop)
    : stop_(std::move(stop)), parent_(getppid()) {}

parent_death_poller::~parent_death_poller() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void parent_death_poller::run() {
  try {
    thread_ = std::thread([this] { poll_parent_state(); });
  } catch (std::system_error const&) {
    // No thread for the poll: the server goes on without it.
  }
}

bool parent_death_poller::parent_has_ended() const {
  pid_t parent = getppid();
  return parent != parent_ || parent == 1;
}

void parent_death_poller::poll_parent_state() {
  std::unique_lock lock(mutex_);
  // Once a second until the server ends the poll or the parent is gone.
  while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return ending_; })) {
    if (parent_has_ended()) {
      bassy::request_interruption();
      stop_();
      return;
    }
  }
}

} // namespace telka::srvhth
