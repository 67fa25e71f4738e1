/*
 * Provides the nodes, evaluation and integration of Chebyshev series. Integrating samples goes
 * through coefficient space: a forward transform, the coefficient rule, an inverse transform onto
 * one more node, then a shift that makes the first value 0.
 */
#include "numeric/polynomial/chebyshev.hpp"

#include <cmath>

#include "n_array/type/scoped_array.hpp"
#include "numeric/transform/discrete_chebyshev_transform.hpp"

namespace telka::nump {

namespace {
constexpr double pi = 3.141592653589793;
}

void compute_chebyshev_nodes(n_array_view<double, 1> out) {
  long const n = out.size();
  // A single node would make the cosine's divisor n - 1 equal to 0.
  if (n == 1) {
    out[0] = 0;
    return;
  }
  for (long i = 0; i < n / 2; ++i) {
    double c = std::cos(i * pi / (n - 1));
    out[n - 1 - i] = c;
    out[i] = -c;
  }
  if (n % 2 == 1) out[n / 2] = 0;
}

double evaluate_from_chebyshev_coefficients(n_array_view<double const, 1> coefficients, double x) {
  long const n = coefficients.size();
  if (n == 0) return 0;
  if (n == 1) return coefficients[0];
  double sum = coefficients[0] + coefficients[1] * x;
  double previous = 1, current = x;
  for (long k = 2; k < n; ++k) {
    double next = 2 * x * current - previous;
    previous = current;
    current = next;
    sum += coefficients[k] * current;
  }
  return sum;
}

void integrate_chebyshev_coefficients(n_array_view<double, 1> out, n_array_view<double const, 1> coefficients) {
  long const n = coefficients.size();
  out[0] = 0;
  if (n == 0) return;
  out[1] = coefficients[0];
  // T_1 integrates to T_2 / 4 plus a constant; the general rule below would divide by k - 1 = 0
  // for it.
  if (n >= 2) out[2] = coefficients[1] / 4;
  // The integral of T_k is T_(k+1) / (2 (k + 1)) - T_(k-1) / (2 (k - 1)).
  for (long k = 2; k < n; ++k) {
    out[k + 1] = coefficients[k] / (2 * (k + 1));
    // Entry k - 1 already holds a value, set before the loop or by pass k - 2, so it is adjusted
    // rather than assigned. Coefficients 0, 0, 1 give 0, -1/2, 0, 1/6.
    out[k - 1] -= coefficients[k] / (2 * (k - 1));
  }
}

void integrate_chebyshev(n_array_view<double, 1> out, n_array_view<double const, 1> in) {
  long const n = in.size();
  if (n == 0) {
    out[0] = 0;
    return;
  }
  auto scope = make_scoped_allocator();
  auto coefficients = allocate_scoped_array<double, 1>(scope, {n});
  auto integral = allocate_scoped_array<double, 1>(scope, {n + 1});
  numtr::compute_discrete_chebyshev_transform(coefficients, in);
  integrate_chebyshev_coefficients(integral, coefficients);
  numtr::compute_discrete_chebyshev_inverse_transform(out, integral);
  // Saved beforehand, since the loop's first pass overwrites out[0] with 0.
  double first = out[0];
  for (long i = 0; i <= n; ++i) out[i] -= first;
}

} // namespace telka::nump
