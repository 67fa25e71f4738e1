#pragma once

#include "computation_server/engine/request_processor.hpp"

namespace telka::csvap {

// The whole life of the server: parses the options, serves the socket with the
// processor until a stop signal or (with --poll_parent) the parent's death,
// then removes the socket file. 1 when no socket path is given, 0 after a stop.
int run(csven::request_processor const& processor, int argc, char** argv);

} // namespace telka::csvap
