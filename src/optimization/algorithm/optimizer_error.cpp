/*
 * Gives each optimizer exception its fixed text.
 */
#include "optimization/algorithm/optimizer_error.hpp"

namespace telka::optb {

// These are string literals, so the returned pointer stays valid after the exception is gone and
// what() needs no allocation.
char const* optimizer_error::what() const noexcept { return "optimizer_error"; }
char const* optimizer_degenerate_error::what() const noexcept { return "optimizer_degenerate_error"; }
char const* optimizer_undefined_error::what() const noexcept { return "optimizer_undefined_error"; }
char const* optimizer_trust_region_collapse_error::what() const noexcept {
  return "optimizer_trust_region_collapse_error";
}
char const* optimizer_subproblem_error::what() const noexcept { return "optimizer_subproblem_error"; }

} // namespace telka::optb
