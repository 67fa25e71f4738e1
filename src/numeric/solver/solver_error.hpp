#pragma once

#include <exception>

namespace telka::numslv {

// Failures of the root solvers and of the iterations built like them. Each
// message is the class name; nothing in the system catches them, so they end
// the request in which they arise.
class solver_error : public virtual std::exception {
public:
  char const* what() const noexcept override;
};

// The function cannot be evaluated at the current point, or its value there
// is not finite.
class solver_undefined_error : public virtual solver_error {
public:
  char const* what() const noexcept override;
};

// The derivative vanishes (below 2^-52) where no bisection step can replace
// the Newton-type step.
class solver_zero_derivative_error : public virtual solver_error {
public:
  char const* what() const noexcept override;
};

class solver_max_iterations_exceeded_error : public virtual solver_error {
public:
  char const* what() const noexcept override;
};

} // namespace telka::numslv
