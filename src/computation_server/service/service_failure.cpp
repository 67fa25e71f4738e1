#include "computation_server/service/service_failure.hpp"

#include <cstdlib>

#include "base/system/panic.hpp"

namespace telka::csvs {

void fail_service(std::string_view message, int line, char const* source_path) {
  {
    // The panic routine writes the line; inside a scope it throws instead of
    // aborting, and the process then ends with its own status.
    bassy::panic_recovery_scope scope;
    try {
      bassy::panic(message, line, source_path);
    } catch (bassy::panic_error const&) {
    }
  }
  std::exit(1);
}

} // namespace telka::csvs
