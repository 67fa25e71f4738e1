/*
 * Turns a refused result into a std::runtime_error that holds its own copy of the message.
 */
#include "computation_server/engine/result_validation.hpp"

#include <stdexcept>
#include <string>

namespace telka::csven::detail {

void throw_non_finite_result(std::string_view message) { throw std::runtime_error(std::string(message)); }

} // namespace telka::csven::detail
