#include "trust_region/optimization/trust_region_subproblem_solver.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/math/floating_point.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "linear_algebra/decomposition.hpp"
#include "math_backend/blas/blas.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/n_array.hpp"
#include "optimization/algorithm/optimizer_error.hpp"
#include "optimization/algorithm/quadratic_model.hpp"

namespace telka::opttrs {

using bast::matrix_diagonal_fill_t;
using bast::matrix_operation_t;
using bast::uplo_t;

namespace {

constexpr double relative_radius_tolerance = 0.1;
// 0.1 * (2 - 0.1): the hard-case step is then within (1 - 0.1)^2 of optimal.
constexpr double hard_case_tolerance = 0.19;
// Every pass factors once or more; a pass that neither finishes nor moves
// lambda ends the iteration, so this only bounds pathological inputs.
constexpr int max_factorizations = 200;

using symmetric_view = n_array_view<double const, 2, linb::symmetric_structure>;

// Factors the lower triangle of H + lambda I in place of m; returns the
// order of the factored leading block, n when the whole matrix was factored.
long factor_shifted_hessian(n_array_view<double, 2> m, symmetric_view hessian, double lambda) {
  long n = m.rows();
  for (long j = 0; j < n; ++j) {
    for (long i = j; i < n; ++i) m(i, j) = hessian(i, j);
    m(j, j) += lambda;
  }
  auto [leading, trailing] = lind::compute_inplace_cholesky_decomposition_until_failure(
      n_array_subview<double, 2, linb::symmetric_structure>(m.as<linb::symmetric_structure>()));
  return trailing.rows() == 0 ? n : leading.rows();
}

// A shift strictly above one at which the factorization failed. The
// increment starts at a few units of rounding of the matrix's scale and
// grows fourfold with every further raise within one solution.
double raise_shift(double failed, double hessian_norm, int raises) {
  double scale = std::max({std::fabs(failed), hessian_norm, DBL_MIN});
  double raised = failed + std::ldexp(scale, -50 + 2 * std::min(raises, 25));
  return raised > failed ? raised : std::nextafter(failed, DBL_MAX);
}

// Solves L y = b in place (lower, no transpose) or L^T y = b (transpose).
void solve_lower(n_array_view<double const, 2> l, n_array_view<double, 1> b, matrix_operation_t op) {
  mbkbls::trsv(uplo_t::lower, op, matrix_diagonal_fill_t::stored, l.rows(), l.data(), l.leading_dimension(),
               b.data(), 1);
}

} // namespace

bool satisfies_subproblem_stop_condition1(double radius, double lambda, double step_norm) {
  return relative_radius_tolerance * radius >= std::fabs(radius - step_norm) || (lambda == 0.0 && radius > step_norm);
}

bool satisfies_subproblem_stop_condition2(double radius, double lambda, double c, double t) {
  double sum = c + lambda * radius * radius;
  return t <= (sum > 0.0 ? hard_case_tolerance * sum : 0.0);
}

void maximize_lower_triangular_matrix_solution(n_array_subview<double const, 2> lower,
                                               n_array_view<double, 1> signs) {
  long n = lower.rows();
  auto scope = make_scoped_allocator();
  // running(j) = sum over the rows i decided so far of L_ji y_i.
  n_array<double, 1> running({n}, 0.0, &scope);
  auto score = [&](long i, double y) {
    double s = std::fabs(y);
    for (long j = i + 1; j < n; ++j) s += std::fabs(running(j) + lower(j, i) * y) / lower(j, j);
    return s;
  };
  for (long i = 0; i < n; ++i) {
    double plus = (1.0 - running(i)) / lower(i, i);
    double minus = (-1.0 - running(i)) / lower(i, i);
    bool take_plus = score(i, plus) > score(i, minus);
    signs(i) = take_plus ? 1.0 : -1.0;
    double y = take_plus ? plus : minus;
    for (long j = i + 1; j < n; ++j) running(j) += lower(j, i) * y;
  }
}

double trust_region_subproblem_solver::resolve(trust_region_subproblem_safeguard& safeguard,
                                               n_array_view<double const, 1> gradient, symmetric_view hessian,
                                               double radius, double& lambda, n_array_view<double, 1> step) const {
  safeguard.shrink_trust_region(radius, lambda);
  return solve(safeguard, gradient, hessian, radius, lambda, step);
}

namespace {

// The buffers of one solution and what it learnt about failing shifts.
struct subproblem_workspace {
  n_array_view<double, 1> p;
  n_array_view<double, 1> z;
  n_array_view<double, 1> w;
  // The lower triangle of H + lambda I, then its Cholesky factor L.
  n_array_view<double, 2> m;
  // H + lambda I is not positive definite for any lambda up to failed: a
  // shift the safeguard gives back at or below it is raised strictly, so the
  // iteration never factors the same failing matrix twice.
  double failed = -DBL_MAX;
  int raises = 0;
  int factorizations = 0;
};

// The Cholesky solution of (H + lambda I) p = -g.
struct shifted_step {
  // |L^-1 g|^2 = p^T (H + lambda I) p.
  double c;
  double norm;
};

// Factors H + lambda I into ws.m, moving lambda up until the factorization
// succeeds; every failure tells the safeguard about the indefinite leading
// block.
void compute_positive_definite_factor(subproblem_workspace& ws, trust_region_subproblem_safeguard& safeguard,
                                      symmetric_view hessian, double& lambda) {
  long n = ws.m.rows();
  while (ws.factorizations < max_factorizations) {
    if (lambda <= ws.failed) lambda = raise_shift(ws.failed, safeguard.hessian_norm(), ws.raises++);
    ++ws.factorizations;
    long k = factor_shifted_hessian(ws.m, hessian, lambda);
    if (k == n) return;
    safeguard.update_bounds(lambda, hessian, ws.m.block(0, 0, k, k), ws.m.block(0, 0, n, n));
    ws.failed = std::max(ws.failed, lambda);
    safeguard.safeguard(lambda);
  }
  throw optb::optimizer_subproblem_error();
}

// p = -(L L^T)^-1 g through y = L^-1 (-g), written to ws.p and to step.
shifted_step compute_shifted_step(subproblem_workspace& ws, n_array_view<double const, 1> gradient,
                                  n_array_view<double, 1> step) {
  n_array_view<double const, 2> l = ws.m;
  ws.p.assign(-gradient);
  solve_lower(l, ws.p, matrix_operation_t::none);
  double c = lino::compute_norm2_squared(ws.p);
  solve_lower(l, ws.p, matrix_operation_t::transpose);
  step.assign(ws.p);
  return {c, lino::compute_norm2(ws.p)};
}

// With the step p inside the region: either the interior solution (lambda =
// 0), or the hard case, where a move along an approximate null vector z of
// H + lambda I reaches the boundary at little cost. Writes p + tau z to step
// when that move is taken, and returns whether a Newton update of lambda
// follows.
bool apply_boundary_move(subproblem_workspace& ws, trust_region_subproblem_safeguard& safeguard, double radius,
                         double lambda, shifted_step const& s, n_array_view<double, 1> step) {
  n_array_view<double const, 2> l = ws.m;
  long n = l.rows();
  bool final = satisfies_subproblem_stop_condition1(radius, lambda, s.norm);
  maximize_lower_triangular_matrix_solution(l, ws.z);
  solve_lower(l, ws.z, matrix_operation_t::transpose);
  // Unit length, scaled by the largest entry first: with a nearly singular
  // factor the entries of z can be huge.
  ws.z /= lino::compute_norm_inf(ws.z);
  ws.z /= lino::compute_norm2(ws.z);
  double a = lino::dot(ws.z, ws.p);
  double r = radius * radius - s.norm * s.norm;
  // The root of |p + tau z| = radius of smaller magnitude.
  double tau = r / (std::copysign(1.0, a) * std::sqrt(a * a + r) + a);
  ws.w.assign(ws.z);
  mbkbls::trmv(uplo_t::lower, matrix_operation_t::transpose, matrix_diagonal_fill_t::stored, n, l.data(),
               l.leading_dimension(), ws.w.data(), 1);
  double u = lino::compute_norm2_squared(ws.w); // z^T (H + lambda I) z
  double t = tau * tau * u;
  if (satisfies_subproblem_stop_condition2(radius, lambda, s.c, t)) {
    if (!final || t <= r * lambda) {
      step.assign(ws.p + tau * ws.z);
    } else {
      safeguard.update_positive_definite_adjustment_low(lambda - u);
    }
    return false;
  }
  safeguard.update_positive_definite_adjustment_low(lambda - u);
  return !final;
}

// The Newton update of lambda on the secular equation 1/|p(lambda)| =
// 1/radius, safeguarded; the safeguard's lower bound when p = 0.
double compute_next_shift(subproblem_workspace& ws, trust_region_subproblem_safeguard& safeguard, double radius,
                          double lambda, double p_norm) {
  if (p_norm == 0.0) return safeguard.positive_definite_low();
  n_array_view<double const, 2> l = ws.m;
  ws.w.assign(ws.p);
  solve_lower(l, ws.w, matrix_operation_t::none);
  double ratio = p_norm / lino::compute_norm2(ws.w);
  double next = lambda + ratio * ratio * (p_norm - radius) / radius;
  safeguard.safeguard(next);
  return next;
}

// When lambda can no longer move: H + lambda I is positive definite for a
// lambda below the rounding of H, so H is semidefinite, and p lies inside:
// with lambda taken as 0, p is the interior solution (g = 0 gives p = 0).
// This is where a singular semidefinite H leaves the iteration, which cannot
// factor H itself. Anything else (a NaN shift too) is a stall.
bool is_semidefinite_interior_solution(trust_region_subproblem_safeguard const& safeguard, double radius,
                                       double lambda, double p_norm) {
  return radius > p_norm && lambda <= basmt::machine_epsilon * std::max(1.0, safeguard.hessian_norm());
}

} // namespace

bool is_semidefinite_interior_shift(trust_region_subproblem_safeguard const& safeguard, double radius,
                                    double lambda, double step_norm) {
  return is_semidefinite_interior_solution(safeguard, radius, lambda, step_norm);
}

double trust_region_subproblem_solver::solve(trust_region_subproblem_safeguard& safeguard,
                                             n_array_view<double const, 1> gradient, symmetric_view hessian,
                                             double radius, double& lambda, n_array_view<double, 1> step) const {
  long n = gradient.extent(0);
  auto scope = make_scoped_allocator();
  n_array<double, 1> p(n, &scope);
  n_array<double, 1> z(n, &scope);
  n_array<double, 1> w(n, &scope);
  n_array<double, 2> m({n, n}, &scope);
  subproblem_workspace ws{p.view(), z.view(), w.view(), m.view()};

  for (;;) {
    safeguard.safeguard(lambda);
    compute_positive_definite_factor(ws, safeguard, hessian, lambda);
    shifted_step s = compute_shifted_step(ws, gradient, step);
    safeguard.update_bounds(lambda, radius, s.norm);

    bool newton = radius > s.norm ? apply_boundary_move(ws, safeguard, radius, lambda, s, step)
                                  : !(relative_radius_tolerance * radius >= std::fabs(radius - s.norm));
    if (!newton) break;

    double next = compute_next_shift(ws, safeguard, radius, lambda, s.norm);
    if (!(std::fabs(next - lambda) >= basmt::machine_epsilon)) {
      if (is_semidefinite_interior_solution(safeguard, radius, lambda, s.norm)) {
        lambda = 0.0;
        break;
      }
      throw optb::optimizer_subproblem_error();
    }
    lambda = next;
  }
  return opta::compute_expected_step_delta(gradient, hessian, step);
}

} // namespace telka::opttrs
