#pragma once

#include <optional>
#include <string>
#include <string_view>

// A request's extents can ask for more workspace than the machine has; the
// kernel would then end the server instead of the request. Each model path
// estimates its workspace from the request's extents before allocating it and
// refuses the request when the estimate exceeds what is available.
namespace telka::csven {

// Bytes the process can still obtain: the MemAvailable line of /proc/meminfo
// (else the free physical pages), lowered to what the memory limit of the
// process's control group and its address-space limit leave. Empty when
// none can be read.
std::optional<double> available_memory_bytes();

// Throws invalid_request_error when `bytes` (an estimate, as a double so that
// large extents cannot wrap) exceed the available memory, read again after
// the large block the process keeps for reuse is released, naming both:
// "the classification fit needs about 17.2 GB of memory but 11.3 GB are
// available". `description` names what needs it. Without a reading of the
// available memory only estimates that no machine can hold are refused.
void validate_memory_need(double bytes, std::string_view description);

// A memory size as the messages name it: "17.2 GB", "3.5 MB", "12 kB".
std::string format_memory_size(double bytes);

} // namespace telka::csven
