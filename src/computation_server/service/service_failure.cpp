#include "computation_server/service/service_failure.hpp"

#include <cstdlib>

#include "base/system/panic.hpp"

namespace telka::csvs {

void fail_service(std::string_view message, int line, char const* source_path) {
  {
    // The panic routine writes the line; inside a scope it throws instead of
    // aborting, and the process then ends with its own status. A line that
    // cannot be written (standard error closed) fails with another exception,
    // which must not turn the start-up failure into an abort either.
    bassy::panic_recovery_scope scope;
    try {
      bassy::panic(message, line, source_path);
    } catch (...) {
    }
  }
  std::exit(1);
}

} // namespace telka::csvs
