#pragma once

// A GP regression problem that owns its data: the kernel, the points (one
// column per observation), the targets and the regressors (one row per
// regressor), and the descriptor that views them. A test fills x, y and h,
// then calls describe(); the record is neither copied nor moved afterwards,
// since the descriptor views its own arrays.
#include <memory>
#include <utility>

#include "gaussian_process/covariance/covariance_function.hpp"
#include "gaussian_process/problem_descriptor.hpp"
#include "n_array/type/n_array.hpp"

namespace telka::gptest {

struct owned_problem {
  std::shared_ptr<gprcv::covariance_function> kernel;
  n_array<double, 2> x;
  n_array<double, 1> y;
  n_array<double, 2> h;
  gprsp::problem_descriptor problem;

  owned_problem(std::shared_ptr<gprcv::covariance_function> k, long dimensions, long n, long p)
      : kernel(std::move(k)), x(dimensions, n), y(n), h(p, n) {}

  void describe() {
    problem = {kernel.get(), y.cview(), x.cview(),
               h.rows() > 0 ? h.cview() : n_array_view<double const, 2>(nullptr, 0, x.columns())};
  }
};

} // namespace telka::gptest
