#include "glm/bayesian/recovery_rate_solver.hpp"

#include <cmath>

#include "glm/bayesian/recovery_rate_objective.hpp"
#include "numeric/solver/halley_solver.hpp"

namespace telka::glblm2 {

void recovery_rate_solver::solve(double& lambda, n_array_view<double const, 1> s, double target) const {
  numslv::halley_solver solver{options_->tolerance, options_->max_iterations};
  // r is even in lambda, so a root at negative x is as good as its mirror.
  auto root = solver.solve(recovery_rate_objective(s), s(0), numslv::solver_bracket{}, target);
  lambda = std::fabs(root.x);
}

} // namespace telka::glblm2
