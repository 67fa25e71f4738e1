#pragma once

#include <string_view>

namespace telka::csvs {

// A failure of the service outside any request (open, bind, listen, accept):
// writes the panic line for the call site and ends the process with the
// start-up failure status 1. The socket file is left as it is.
[[noreturn]] void fail_service(std::string_view message, int line, char const* source_path);

} // namespace telka::csvs

#define TELKA_SERVICE_FAILURE(message) ::telka::csvs::fail_service((message), __LINE__, __FILE__)
