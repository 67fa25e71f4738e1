#pragma once

#include <string>
#include <string_view>

namespace telka::bassy {

// Carries the text of a panic or of a failed assertion out of a request.
// Deliberately not a std::exception: handlers for std::exception inside the
// numerical code must not swallow an internal failure.
class panic_error {
public:
  explicit panic_error(std::string text) : text_(std::move(text)) {}
  char const* what() const noexcept { return text_.c_str(); }

private:
  std::string text_;
};

// While at least one scope lives on the calling thread, panics and failed
// assertions throw panic_error instead of aborting the process.
class panic_recovery_scope {
public:
  panic_recovery_scope() noexcept;
  ~panic_recovery_scope();
  panic_recovery_scope(panic_recovery_scope const&) = delete;
  panic_recovery_scope& operator=(panic_recovery_scope const&) = delete;
};

bool is_panic_recoverable() noexcept;

// Writes "{path}:{line} panic: {message}" and a newline to standard error, then
// throws panic_error inside a recovery scope and aborts outside one.
[[noreturn]] void panic(std::string_view message, int line, char const* source_path);

// The source path of a call site as the failure texts show it: relative to
// the repository root, without extension.
std::string source_path_of(char const* file);

} // namespace telka::bassy

#define TELKA_PANIC(message) ::telka::bassy::panic((message), __LINE__, __FILE__)
