#include "base/system/panic.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

namespace telka::bassy {

namespace {
thread_local long recovery_depth = 0;
}

panic_recovery_scope::panic_recovery_scope() noexcept { ++recovery_depth; }
panic_recovery_scope::~panic_recovery_scope() { --recovery_depth; }

bool is_panic_recoverable() noexcept { return recovery_depth > 0; }

std::string source_path_of(char const* file) {
  std::string_view path(file);
  // The build maps the repository root away from __FILE__; an absolute path
  // (another build set-up) is cut at its last "src/" or "test/" component.
  for (std::string_view root : {"/src/", "/test/", "/bench/"}) {
    auto at = path.rfind(root);
    if (at != std::string_view::npos) {
      path.remove_prefix(at + 1);
      break;
    }
  }
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    path = path.substr(0, dot);
  }
  return std::string(path);
}

void panic(std::string_view message, int line, char const* source_path) {
  // The text is written as well as standard error allows: a closed or full
  // stderr must not replace the panic by a failure of its own report. A
  // recovered panic leaves the server running, so each report ends its line.
  auto text = fmt::format("{}:{} panic: {}\n", source_path_of(source_path), line, message);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::clearerr(stderr);
  if (is_panic_recoverable()) {
    throw panic_error(std::string(message));
  }
  std::abort();
}

} // namespace telka::bassy
