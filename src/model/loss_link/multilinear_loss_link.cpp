/*
 * Supplies the defaults of a loss link: no workspace, and contractions of the third and fourth
 * derivatives with v built from the per-entry derivative vectors. A link that does provide a
 * workspace has to override make_workspace and fill it in both compute_workspace overloads, as the
 * defaults leave it untouched.
 */
#include "model/loss_link/multilinear_loss_link.hpp"

#include "base/assert/assert.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "base/system/interruption.hpp"
#include "n_array/type/n_array.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::mdll {

std::unique_ptr<loss_link_workspace> multilinear_loss_link::make_workspace(long) const { return nullptr; }

bool multilinear_loss_link::compute_workspace(matrix_type, loss_link_workspace*) const { return true; }

bool multilinear_loss_link::compute_workspace(matrix_type, index_vector_type, loss_link_workspace*) const {
  return true;
}

// Forms out(ab, j, i) as the sum over c of the third derivative (c, a, b) at sample i times v(c,
// j, i). Symmetry lets it visit only b >= a: d = 2 takes 2 * 3 = 6 derivative calls.
bool multilinear_loss_link::compute_derivative3_contraction(loss_link_workspace const* workspace, vector_type y,
                                                            matrix_type eta, array_type v, array_output out) const {
  long d = eta.rows(), n = y.extent(), r = v.extent(1);
  TELKA_ASSERT(v.extent(0) == d);
  TELKA_ASSERT(v.extent(2) == n);
  TELKA_ASSERT(out.extent(0) == lint::packed_size(d));
  TELKA_ASSERT(out.extent(1) == r);
  TELKA_ASSERT(out.extent(2) == n);
  out = 0.0;
  auto scope = make_scoped_allocator();
  n_array<double, 1> t(n, &scope);
  for (long c = 0; c < d; ++c) {
    bassy::check_interruption();
    for (long a = 0; a < d; ++a) {
      for (long b = a; b < d; ++b) {
        // On failure out holds a partial sum and must not be used.
        if (!compute_derivative3_vector(workspace, y, eta, c, a, b, t)) return false;
        long pair = lint::pair_index(d, a, b);
        for (long i = 0; i < n; ++i)
          for (long j = 0; j < r; ++j) out(pair, j, i) += t[i] * v(c, j, i);
      }
    }
  }
  return true;
}

bool multilinear_loss_link::compute_derivative4_contraction(loss_link_workspace const* workspace, vector_type y,
                                                            matrix_type eta, array_type v, array_output out) const {
  long d = eta.rows(), n = y.extent(), r = v.extent(1);
  TELKA_ASSERT(v.extent(0) == d);
  TELKA_ASSERT(v.extent(2) == n);
  TELKA_ASSERT(out.extent(0) == lint::packed_size(d));
  TELKA_ASSERT(out.extent(1) == lint::packed_size(r));
  TELKA_ASSERT(out.extent(2) == n);
  out = 0.0;
  auto scope = make_scoped_allocator();
  n_array<double, 1> t(n, &scope);
  for (long a = 0; a < d; ++a) {
    for (long b = a; b < d; ++b) {
      bassy::check_interruption();
      long ab = lint::pair_index(d, a, b);
      // Both c and e run over the full range although the derivative is symmetric: for j != l,
      // v(c, j, i) * v(e, l, i) changes when c and e are swapped. The result is symmetric in j and
      // l, so only l >= j is stored.
      for (long c = 0; c < d; ++c) {
        for (long e = 0; e < d; ++e) {
          if (!compute_derivative4_vector(workspace, y, eta, a, b, c, e, t)) return false;
          for (long i = 0; i < n; ++i)
            for (long j = 0; j < r; ++j)
              for (long l = j; l < r; ++l) out(ab, lint::pair_index(r, j, l), i) += v(c, j, i) * t[i] * v(e, l, i);
        }
      }
    }
  }
  return true;
}

} // namespace telka::mdll
