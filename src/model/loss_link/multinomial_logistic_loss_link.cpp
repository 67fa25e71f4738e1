/*
 * Computes softmax cross-entropy losses and their first to fourth derivatives from class
 * probabilities and log normalizers that a workspace has already worked out. The caller makes the
 * workspace, fills it through compute_workspace for the current eta, and passes it with the same
 * eta to the compute operations, which only read it. Operations that need the targets check the
 * whole vector before writing. Classes are mapped to active rows through the workspace, where row
 * number a means that the class has no row. The link itself holds only K and F, which the archive
 * operators at the end save and restore.
 */
#include "model/loss_link/multinomial_logistic_loss_link.hpp"

#include <cmath>
#include <initializer_list>

#include <fmt/format.h>

#include "base/assert/assert.hpp"
#include "base/memory/scoped_allocator.hpp"
#include "base/system/panic.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "serialization/binary/scalar_codec.hpp"
#include "serialization/binary/vclass_archiver_registry.hpp"

namespace telka::mdll {

namespace {

using workspace_type = multinomial_logistic_loss_link_workspace;

// The initializer runs the registration during static initialization, so the bool exists for that
// side effect and nothing here reads it. The id is part of the archive format and has to stay the
// same for stored links to be read back.
bool const registered = srzb::register_vclass_archiver<multilinear_loss_link, multinomial_logistic_loss_link>(
    multinomial_logistic_loss_link_class_id);

// The workspace of a compute operation: the one this link made and filled
// for the same eta and these samples.
workspace_type const& checked_workspace(loss_link_workspace const* workspace, long rows, long n) {
  // The cast below is unchecked, so the pointer has to come from make_workspace of this kind of
  // link. The assertions compare only the shape: a workspace filled for another eta with the same
  // a and n would pass and give results for the old point.
  if (workspace == nullptr) TELKA_PANIC("multinomial logistic loss link needs its workspace");
  auto const& w = static_cast<workspace_type const&>(*workspace);
  TELKA_ASSERT(w.num_active() == rows);
  TELKA_ASSERT(w.num_samples() == n);
  return w;
}

// The class index of a target: its truncation toward zero, when that is one
// of the K classes. NaN and every other value fail.
bool target_class(double y, long K, long& t) {
  // Written as a negated conjunction so that NaN, for which both comparisons are false, is
  // rejected. The range test also has to precede the cast, because converting an out-of-range
  // double to long is undefined. With K = 3, -0.5 gives class 0 and 2.9 gives class 2, while -1.0
  // and 3.0 fail and leave t unchanged.
  if (!(y > -1.0 && y < static_cast<double>(K))) return false;
  t = static_cast<long>(y);
  return true;
}

// Running this before the output loops means a bad target leaves out untouched rather than half
// written. It is also why those loops can ignore the result of their own target_class call. An
// empty y is valid.
bool all_targets_valid(multilinear_loss_link::vector_type y, long K) {
  long t = 0;
  for (long i = 0; i < y.extent(); ++i)
    if (!target_class(y(i), K, t)) return false;
  return true;
}

// The bound is D, not K, so a reference class is refused here although it has a probability. A
// class below D that is merely inactive is accepted.
long checked_class(long c, long D) {
  if (c < 0 || c >= D) TELKA_PANIC(fmt::format("class {} is not a predictor class of the link", c));
  return c;
}

// Checks positions in the active list, not class numbers: in a sparse evaluation with a = 2, row 2
// fails even when class 2 exists.
void check_rows(std::initializer_list<long> rows, long a) {
  for (long j : rows)
    if (j < 0 || j >= a) TELKA_PANIC(fmt::format("row {} is not an active row of the link", j));
}

double indicator(bool condition) { return condition ? 1.0 : 0.0; }

} // namespace

// F = K is allowed and leaves no predictor rows, so D is 0.
multinomial_logistic_loss_link::multinomial_logistic_loss_link(long K, long F) : K_(K), F_(F) {
  if (K < 1 || F < 0 || F > K) {
    TELKA_PANIC(fmt::format("invalid multinomial logistic loss link: {} classes, {} reference classes", K, F));
  }
}

std::unique_ptr<loss_link_workspace> multinomial_logistic_loss_link::make_workspace(long n) const {
  return std::make_unique<workspace_type>(K_, F_, n);
}

bool multinomial_logistic_loss_link::compute_workspace(matrix_type eta, loss_link_workspace* workspace) const {
  if (workspace == nullptr) TELKA_PANIC("multinomial logistic loss link needs its workspace");
  // The result has to be heeded by the caller: the operations below do not test again whether the
  // normalizers were finite. The workspace must be computed anew whenever eta changes.
  return static_cast<workspace_type&>(*workspace).compute(eta);
}

bool multinomial_logistic_loss_link::compute_workspace(matrix_type eta, index_vector_type active,
                                                       loss_link_workspace* workspace) const {
  if (workspace == nullptr) TELKA_PANIC("multinomial logistic loss link needs its workspace");
  // Row j of eta belongs to class active(j), and the workspace keeps that mapping for the row_of
  // calls below.
  return static_cast<workspace_type&>(*workspace).compute(eta, active);
}

bool multinomial_logistic_loss_link::compute_value_vector(loss_link_workspace const* workspace, vector_type y,
                                                          matrix_type eta, vector_output out) const {
  long n = y.extent(), a = eta.rows();
  auto const& w = checked_workspace(workspace, a, n);
  if (!all_targets_valid(y, K_)) return false;
  for (long i = 0; i < n; ++i) {
    long t = 0;
    target_class(y(i), K_, t);
    long m = w.row_of(t);
    double log_z = w.log_normalizer(i);
    // A target without an active row has predictor 0, so its loss is log Z alone, and reading
    // eta(m, i) at m = a would be outside the matrix. With K = 3, F = 1 and eta = (ln 2, 0), Z = 2
    // + 1 + 1 = 4: target 0 costs ln 4 - ln 2 = ln 2, and target 2 costs ln 4.
    out(i) = m < a ? log_z - eta(m, i) : log_z;
  }
  return true;
}

bool multinomial_logistic_loss_link::compute_derivative1_matrix(loss_link_workspace const* workspace, vector_type y,
                                                                matrix_type eta, matrix_output out) const {
  long n = y.extent(), a = eta.rows();
  auto const& w = checked_workspace(workspace, a, n);
  if (!all_targets_valid(y, K_)) return false;
  for (long i = 0; i < n; ++i) {
    long t = 0;
    target_class(y(i), K_, t);
    long m = w.row_of(t);
    // For a target without an active row m is a, which matches no j, so nothing is subtracted.
    // Probabilities (0.5, 0.25) with target row 0 give -0.5 and 0.25.
    for (long j = 0; j < a; ++j) out(j, i) = w.probability(j, i) - indicator(m == j);
  }
  return true;
}

bool multinomial_logistic_loss_link::compute_derivative1_slice_vector(loss_link_workspace const* workspace,
                                                                      vector_type y, matrix_type eta, long c,
                                                                      vector_output out) const {
  long n = y.extent(), a = eta.rows();
  auto const& w = checked_workspace(workspace, a, n);
  long m = w.row_of(checked_class(c, domain_extent()));
  if (!all_targets_valid(y, K_)) return false;
  for (long i = 0; i < n; ++i) {
    long t = 0;
    target_class(y(i), K_, t);
    // Compares classes, not rows: classes without an active row share the row number a, so testing
    // m against the target's row would subtract 1 for the wrong class.
    out(i) = w.row_probability(m, i) - indicator(c == t);
  }
  return true;
}

bool multinomial_logistic_loss_link::compute_full_derivative1_matrix(loss_link_workspace const* workspace,
                                                                     vector_type y, matrix_type eta,
                                                                     matrix_output out) const {
  long n = y.extent(), a = eta.rows();
  auto const& w = checked_workspace(workspace, a, n);
  if (!all_targets_valid(y, K_)) return false;
  for (long i = 0; i < n; ++i) {
    long t = 0;
    target_class(y(i), K_, t);
    // Goes through row_of for each class because the output is indexed by class while the
    // probabilities are indexed by row. The indicator again compares class numbers, for the reason
    // given in the slice above.
    for (long k = 0; k < K_; ++k) out(k, i) = w.row_probability(w.row_of(k), i) - indicator(k == t);
  }
  return true;
}

bool multinomial_logistic_loss_link::compute_derivative2_matrix(loss_link_workspace const* workspace, vector_type y,
                                                                matrix_type eta, matrix_output out) const {
  long n = y.extent(), a = eta.rows();
  auto const& w = checked_workspace(workspace, a, n);
  // No target is read from here on, in this and the higher-order operations, so an invalid target
  // does not make them return false.
  for (long i = 0; i < n; ++i) {
    long row = 0;
    for (long j = 0; j < a; ++j) {
      double pj = w.probability(j, i);
      // Letting k start at j and advancing row with it yields the packed order without an index
      // formula. For a = 3 the pairs are (0,0), (0,1), (0,2), (1,1), (1,2), (2,2). Probabilities
      // (0.5, 0.25) give 0.25, -0.125, 0.1875.
      for (long k = j; k < a; ++k, ++row) out(row, i) = indicator(j == k) * pj - pj * w.probability(k, i);
    }
  }
  return true;
}

bool multinomial_logistic_loss_link::compute_derivative2_slice_matrix(loss_link_workspace const* workspace,
                                                                      vector_type y, matrix_type eta, long c,
                                                                      matrix_output out) const {
  long n = y.extent(), a = eta.rows();
  auto const& w = checked_workspace(workspace, a, n);
  long m = w.row_of(checked_class(c, domain_extent()));
  for (long i = 0; i < n; ++i) {
    double pm = w.row_probability(m, i);
    // Comparing rows is right here, since j runs over active rows only: a class without one has m
    // = a and leaves just the product term.
    for (long j = 0; j < a; ++j) out(j, i) = indicator(m == j) * pm - w.probability(j, i) * pm;
  }
  return true;
}

bool multinomial_logistic_loss_link::compute_derivative2_diagonal_matrix(loss_link_workspace const* workspace,
                                                                         vector_type y, matrix_type eta,
                                                                         matrix_output out) const {
  long n = y.extent(), a = eta.rows();
  auto const& w = checked_workspace(workspace, a, n);
  for (long i = 0; i < n; ++i) {
    for (long j = 0; j < a; ++j) {
      double pj = w.probability(j, i);
      out(j, i) = pj - pj * pj;
    }
  }
  return true;
}

bool multinomial_logistic_loss_link::compute_derivative3_vector(loss_link_workspace const* workspace, vector_type y,
                                                                matrix_type eta, long a1, long a2, long a3,
                                                                vector_output out) const {
  long n = y.extent(), a = eta.rows();
  auto const& w = checked_workspace(workspace, a, n);
  check_rows({a1, a2, a3}, a);
  // The third cumulant sums over the ways to group the three rows, where a group counts only if
  // its rows are equal. The flags depend on the rows alone and so are formed once for the n
  // samples. Both cases in e23_13 reduce to the product p1 p2, which is why they share a factor.
  // With three equal rows and p = 0.25 the result is 0.25 - 0.0625 - 0.125 + 0.03125 = 0.09375.
  double e123 = indicator(a1 == a2 && a2 == a3);
  double e12 = indicator(a1 == a2);
  double e23_13 = indicator(a2 == a3) + indicator(a1 == a3);
  for (long i = 0; i < n; ++i) {
    double p1 = w.probability(a1, i), p2 = w.probability(a2, i), p3 = w.probability(a3, i);
    out(i) = e123 * p1 - e12 * p1 * p3 - e23_13 * p1 * p2 + 2.0 * p1 * p2 * p3;
  }
  return true;
}

bool multinomial_logistic_loss_link::compute_derivative3_slice_matrix(loss_link_workspace const* workspace,
                                                                      vector_type y, matrix_type eta, long c,
                                                                      matrix_output out) const {
  long n = y.extent(), a = eta.rows();
  auto const& w = checked_workspace(workspace, a, n);
  long m = w.row_of(checked_class(c, domain_extent()));
  for (long i = 0; i < n; ++i) {
    double pm = w.row_probability(m, i);
    long row = 0;
    for (long j = 0; j < a; ++j) {
      double pj = w.probability(j, i);
      for (long k = j; k < a; ++k, ++row) {
        double pk = w.probability(k, i);
        // The same cumulant as in compute_derivative3_vector with class c as the first index. It
        // takes pm from row_probability so that c may lack an active row, in which case the terms
        // comparing m with j or k vanish.
        out(row, i) = indicator(m == j && j == k) * pm - (indicator(j == k) + indicator(m == k)) * pm * pj -
                      indicator(m == j) * pm * pk + 2.0 * pm * pj * pk;
      }
    }
  }
  return true;
}

bool multinomial_logistic_loss_link::compute_derivative4_vector(loss_link_workspace const* workspace, vector_type y,
                                                                matrix_type eta, long a1, long a2, long a3, long a4,
                                                                vector_output out) const {
  long n = y.extent(), a = eta.rows();
  auto const& w = checked_workspace(workspace, a, n);
  check_rows({a1, a2, a3, a4}, a);
  // The fourth cumulant of the class distribution, rows a..d standing for
  // a1..a4: the single term, seven pair terms, six triple terms and the
  // quadruple term, summed in this order.
  bool ab = a1 == a2, ac = a1 == a3, ad = a1 == a4, bc = a2 == a3, bd = a2 == a4, cd = a3 == a4;
  double single = indicator(ab && bc && cd);
  // Entries 0 to 3 group three rows and leave out a, b, c and d in turn; entries 4 to 6 are the
  // splits into two pairs. Each product below takes one probability per group, so the order here
  // must match the order of the subtractions.
  double pair[7] = {indicator(bc && cd), indicator(ac && cd), indicator(ab && bd), indicator(ab && bc),
                    indicator(ad && bc), indicator(ac && bd), indicator(ab && cd)};
  double triple[6] = {indicator(ab), indicator(ac), indicator(bc), indicator(ad), indicator(bd), indicator(cd)};
  for (long i = 0; i < n; ++i) {
    double pa = w.probability(a1, i), pb = w.probability(a2, i), pc = w.probability(a3, i),
           pd = w.probability(a4, i);
    // The weights 1, -1, 2 and -6 belong to groupings into one, two, three and four groups. With
    // four equal rows and p = 0.5 the sum is 0.5 - 7 * 0.25 + 12 * 0.125 - 6 * 0.0625 = -0.125.
    double v = single * pa;
    v -= pair[0] * pa * pb;
    v -= pair[1] * pa * pb;
    v -= pair[2] * pa * pc;
    v -= pair[3] * pa * pd;
    v -= pair[4] * pa * pb;
    v -= pair[5] * pa * pb;
    v -= pair[6] * pa * pc;
    v += 2.0 * triple[0] * pa * pc * pd;
    v += 2.0 * triple[1] * pa * pb * pd;
    v += 2.0 * triple[2] * pa * pb * pd;
    v += 2.0 * triple[3] * pa * pb * pc;
    v += 2.0 * triple[4] * pa * pb * pc;
    v += 2.0 * triple[5] * pa * pb * pc;
    v -= 6.0 * pa * pb * pc * pd;
    out(i) = v;
  }
  return true;
}

// The derivatives of log Z are the joint cumulants of the class indicators
// e_c (1 for the class drawn). A direction x of the predictors is the
// random variable X = x_c of the class drawn (0 for a class without an
// active row), with mean xbar = sum_c p_c x_c and centred values
// xt_c = x_c - xbar. For rows j, k and directions x, y:
//   sum_c d3_{jkc} x_c = E[(e_j - p_j)(e_k - p_k)(X - xbar)]
//                      = [j = k] p_j xt_j - p_j p_k (xt_j + xt_k),
//   sum_{c,e} d4_{jkce} x_c y_e = [j = k] p_j (xt_j yt_j - M)
//                      - p_j p_k ((xt_j + xt_k)(yt_j + yt_k) - 2 M),
// with M = Cov(X, Y) = sum_c p_c xt_c yt_c + r xbar ybar, r the probability
// of all classes without an active row (each has xt = -xbar).
namespace {

// The centred directions of sample i (column t of the a x r array), and
// their means.
void centre_directions(workspace_type const& w, multilinear_loss_link::array_type v, long i, double* centred,
                       double* mean) {
  long a = v.extent(0), r = v.extent(1);
  for (long t = 0; t < r; ++t) {
    // The mean has to be complete before anything is centred, hence two passes over c. Classes
    // without an active row add 0 to it. Probabilities (0.5, 0.25) and direction (1, 2) give mean
    // 1 and centred values 0 and 1.
    double s = 0.0;
    for (long c = 0; c < a; ++c) s += w.probability(c, i) * v(c, t, i);
    mean[t] = s;
    for (long c = 0; c < a; ++c) centred[c + t * a] = v(c, t, i) - s;
  }
}

} // namespace

bool multinomial_logistic_loss_link::compute_derivative3_contraction(loss_link_workspace const* workspace,
                                                                     vector_type y, matrix_type eta, array_type v,
                                                                     array_output out) const {
  long n = y.extent(), a = eta.rows(), r = v.extent(1);
  auto const& w = checked_workspace(workspace, a, n);
  TELKA_ASSERT(v.extent(0) == a);
  TELKA_ASSERT(v.extent(2) == n);
  TELKA_ASSERT(out.extent(0) == lint::packed_size(a));
  TELKA_ASSERT(out.extent(1) == r);
  TELKA_ASSERT(out.extent(2) == n);
  auto scope = make_scoped_allocator();
  // One pair of buffers serves every sample, overwritten by centre_directions at the start of
  // each. They are declared after scope so that they are destroyed before the allocator they use.
  n_array<double, 1> centred(a * r, &scope), mean(r, &scope);
  for (long i = 0; i < n; ++i) {
    centre_directions(w, v, i, centred.data(), mean.data());
    for (long t = 0; t < r; ++t) {
      double const* x = centred.data() + t * a;
      long row = 0;
      for (long j = 0; j < a; ++j) {
        double pj = w.probability(j, i);
        // The diagonal is written apart from the loop because only there the [j = k] term applies.
        // With p_j = 0.25 and centred value 1 it is 0.25 - 0.0625 * 2 = 0.125.
        out(row++, t, i) = pj * x[j] - pj * pj * (x[j] + x[j]);
        for (long k = j + 1; k < a; ++k) out(row++, t, i) = -(pj * w.probability(k, i)) * (x[j] + x[k]);
      }
    }
  }
  return true;
}

bool multinomial_logistic_loss_link::compute_derivative4_contraction(loss_link_workspace const* workspace,
                                                                     vector_type y, matrix_type eta, array_type v,
                                                                     array_output out) const {
  long n = y.extent(), a = eta.rows(), r = v.extent(1);
  auto const& w = checked_workspace(workspace, a, n);
  TELKA_ASSERT(v.extent(0) == a);
  TELKA_ASSERT(v.extent(2) == n);
  TELKA_ASSERT(out.extent(0) == lint::packed_size(a));
  TELKA_ASSERT(out.extent(1) == lint::packed_size(r));
  TELKA_ASSERT(out.extent(2) == n);
  auto scope = make_scoped_allocator();
  n_array<double, 1> centred(a * r, &scope), mean(r, &scope);
  // Counts reference classes as well as inactive ones; both have predictor 0 and therefore the
  // same shared probability.
  auto without_row = static_cast<double>(K_ - a);
  for (long i = 0; i < n; ++i) {
    centre_directions(w, v, i, centred.data(), mean.data());
    double rest = without_row * w.shared_probability(i);
    for (long s = 0; s < r; ++s) {
      for (long t = s; t < r; ++t) {
        double const* x = centred.data() + s * a;
        // This is the direction called y in the derivation above; y here already names the
        // targets.
        double const* z = centred.data() + t * a;
        double covariance = 0.0;
        for (long c = 0; c < a; ++c) covariance += w.probability(c, i) * x[c] * z[c];
        // Classes without a row still deviate from the mean, by -mean[s] and -mean[t], whose
        // product is positive mean[s] * mean[t]. With probabilities (0.5, 0.25), rest 0.25 and
        // direction (1, 2) used twice, the covariance is 0.25 + 0.25 = 0.5; dropping this term
        // would halve it.
        covariance += rest * mean[s] * mean[t];
        long st = lint::pair_index(r, s, t), row = 0;
        for (long j = 0; j < a; ++j) {
          double pj = w.probability(j, i);
          // Continuing those numbers for j = 1, the entry is 0.25 * (1 - 0.5) - 0.0625 * (4 - 1) =
          // -0.0625.
          out(row++, st, i) =
              pj * (x[j] * z[j] - covariance) - pj * pj * ((x[j] + x[j]) * (z[j] + z[j]) - 2.0 * covariance);
          for (long k = j + 1; k < a; ++k)
            out(row++, st, i) = -(pj * w.probability(k, i)) * ((x[j] + x[k]) * (z[j] + z[k]) - 2.0 * covariance);
        }
      }
    }
  }
  return true;
}

// The order K, then F must match the reader below.
srzb::writer& operator&(srzb::writer& sink, multinomial_logistic_loss_link const& link) {
  return sink & link.K_ & link.F_;
}

srzb::reader& operator&(srzb::reader& source, multinomial_logistic_loss_link& link) {
  long K = 0, F = 0;
  source & K & F;
  // Applies the constructor's bounds to archive data, but throws instead of panicking. The values
  // are read into locals first, so a rejected payload leaves link as it was. An empty link, with K
  // = 0, does not pass this test.
  if (K < 1 || F < 0 || F > K) throw srzb::serialization_error();
  link.K_ = K;
  link.F_ = F;
  return source;
}

} // namespace telka::mdll
