#pragma once

namespace telka::bassy {

// Thrown at a check point once the computation in progress is to be
// abandoned (the server is stopping, or the client that asked for it is
// gone). Deliberately not a std::exception: the handlers for std::exception
// and for optimizer failures inside the numerical code must not swallow it.
class interruption_error {
public:
  char const* what() const noexcept { return "computation interrupted"; }
};

// Asks every computation on any thread to stop at its next check.
// Async-signal-safe and callable from any thread.
void request_interruption() noexcept;

bool is_interruption_requested() noexcept;

// The check that every loop which can run long calls between iterations:
// throws interruption_error once an interruption was requested. Cheap enough
// for an inner loop (one relaxed atomic load).
void check_interruption();

} // namespace telka::bassy
