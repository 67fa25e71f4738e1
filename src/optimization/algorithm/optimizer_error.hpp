#pragma once

#include <exception>

// The exceptions of the optimizers. They carry no data; what() is the class
// name. Virtual inheritance lets a handler catch any of them as
// optimizer_error or as std::exception.
namespace telka::optb {

// Never thrown itself: the type callers catch.
class optimizer_error : public virtual std::exception {
public:
  char const* what() const noexcept override;
};

// The current gradient and Hessian diagonal are all zero within 2^-52.
class optimizer_degenerate_error : public virtual optimizer_error {
public:
  char const* what() const noexcept override;
};

// The objective is undefined at the start point or at an accepted point.
class optimizer_undefined_error : public virtual optimizer_error {
public:
  char const* what() const noexcept override;
};

// The step search gave up: no acceptable step with a non-negligible
// predicted change.
class optimizer_trust_region_collapse_error : public virtual optimizer_error {
public:
  char const* what() const noexcept override;
};

// The trust-region subproblem iteration stopped making progress.
class optimizer_subproblem_error : public virtual optimizer_error {
public:
  char const* what() const noexcept override;
};

} // namespace telka::optb
