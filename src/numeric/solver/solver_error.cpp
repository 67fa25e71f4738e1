/*
 * Gives each solver exception a fixed literal as its message, so what() allocates nothing and a
 * handler holding a std::exception reference still reads the most derived name.
 */
#include "numeric/solver/solver_error.hpp"

namespace telka::numslv {

char const* solver_error::what() const noexcept { return "solver_error"; }
char const* solver_undefined_error::what() const noexcept { return "solver_undefined_error"; }
char const* solver_zero_derivative_error::what() const noexcept { return "solver_zero_derivative_error"; }
char const* solver_max_iterations_exceeded_error::what() const noexcept {
  return "solver_max_iterations_exceeded_error";
}

} // namespace telka::numslv
