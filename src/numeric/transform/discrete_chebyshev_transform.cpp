#include "numeric/transform/discrete_chebyshev_transform.hpp"

#include "math_backend/transform/discrete_fourier_transform.hpp"
#include "n_array/type/scoped_array.hpp"

namespace telka::numtr {

void compute_discrete_chebyshev_transform(n_array_view<double, 1> out, n_array_view<double const, 1> in) {
  long const n = in.size();
  if (n <= 1) {
    if (n == 1) out[0] = in[0];
    return;
  }
  long const m = n - 1;
  auto scope = make_scoped_allocator();
  auto q = allocate_scoped_array<double, 1>(scope, {2 * m});
  auto re = allocate_scoped_array<double, 1>(scope, {m + 1});
  // The samples reversed, so that q_k is the value at cos(k pi / m), and
  // their even extension around k = m.
  for (long k = 0; k <= m; ++k) q[k] = in[m - k];
  for (long j = 0; j + 2 <= m; ++j) q[m + 1 + j] = q[m - 1 - j];
  mbktr::compute_discrete_fourier_transform_1d(re.data(), nullptr, q.data(), 2 * m, 1);
  for (long k = 0; k <= m; ++k) out[k] = re[k] / (2 * m);
  for (long k = 1; k < m; ++k) out[k] *= 2;
}

void compute_discrete_chebyshev_inverse_transform(n_array_view<double, 1> out, n_array_view<double const, 1> in) {
  long const n = in.size();
  if (n <= 1) {
    if (n == 1) out[0] = in[0];
    return;
  }
  long const m = n - 1;
  auto scope = make_scoped_allocator();
  auto re = allocate_scoped_array<double, 1>(scope, {m + 1});
  auto values = allocate_scoped_array<double, 1>(scope, {2 * m});
  for (long k = 0; k <= m; ++k) re[k] = in[k];
  for (long k = 1; k < m; ++k) re[k] *= 0.5;
  mbktr::compute_discrete_fourier_inverse_transform_1d(values.data(), re.data(), nullptr, 2 * m, 1);
  // values_k is the series at cos(k pi / m): reversed onto the ascending nodes.
  for (long i = 0; i <= m; ++i) out[i] = values[m - i];
}

} // namespace telka::numtr
