#pragma once

#include <string_view>

namespace telka::mbk {

// Reports a routine called with an invalid argument (position counted from 1,
// as the libraries count it) on standard error and returns. Standard output
// carries the trace lines, so no library message may reach it; this is also
// what the libraries' own parameter-error hooks (defined in the .cpp) call.
void report_parameter_error(std::string_view routine, int position) noexcept;

} // namespace telka::mbk
