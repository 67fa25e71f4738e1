#include "gaussian_process/gradient_hessian_workspace.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/system/panic.hpp"
#include "linear_algebra/inverse.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/product/trace.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/scoped_array.hpp"

// Every entry of Sigma and every term of F's derivatives is a trace of a
// product of P and the kernel derivatives: with B_l = P dK/dl = W, B_eta =
// P dK/deta = P, U = P d^2K/dl^2 and V = P d^3K/dl^3, the entries
// tr(B_a B_b) and tr(B_a) differentiate by the rules
//
//   d B_a / d theta_j = -B_j B_a + [a = j = l] U,   d U / d theta_j = -B_j U + [j = l] V,
//
// so the derivatives of Sigma are sums of traces of words in W, P, U and V
// of at most four letters. Each such trace is read off a handful of n x n
// products (W W, P P, P dK P and U) with O(n^2) sums, which keeps a gradient
// evaluation to four matrix products. A trace is unchanged by rotating its
// word and, since every letter is P times a symmetric matrix, by reversing
// it; words are looked up in that canonical form.
namespace telka::gprpt {

namespace {

using packed_cview = packed_symmetric_view<double const>;
using full_cview = n_array_view<double const, 2>;
using zero_cview = lint::pdx_matrix_view<double const, linb::dx_symmetric_structure<bast::matrix_diagonal_fill_t::zero>>;

// sum A_ij B_ij over two n x n matrices in storage order: tr(A B) when
// either is symmetric.
double frobenius_product(full_cview a, full_cview b) {
  neumaier_sum s;
  long size = a.size();
  double const* pa = a.data();
  double const* pb = b.data();
  for (long k = 0; k < size; ++k) s.add(pa[k] * pb[k]);
  return s.result();
}

// tr(A B) for packed symmetric A and B: the diagonal products plus twice the
// strictly lower ones.
double trace_product(packed_cview a, packed_cview b) {
  neumaier_sum diagonal, strict;
  long n = a.order();
  double const* pa = a.data();
  double const* pb = b.data();
  for (long j = 0; j < n; ++j) {
    diagonal.add(*pa++ * *pb++);
    for (long i = j + 1; i < n; ++i) strict.add(*pa++ * *pb++);
  }
  return diagonal.result() + 2.0 * strict.result();
}

// tr(D A) for a zero-diagonal packed D and a symmetric A, packed or full.
double trace_product(zero_cview d, packed_cview a) {
  neumaier_sum strict;
  long n = a.order();
  double const* pa = a.data();
  double const* pd = d.data();
  for (long j = 0; j < n; ++j) {
    ++pa;
    for (long i = j + 1; i < n; ++i) strict.add(*pd++ * *pa++);
  }
  return 2.0 * strict.result();
}
double trace_product(zero_cview d, full_cview a) {
  neumaier_sum strict;
  long n = a.rows();
  double const* pd = d.data();
  for (long j = 0; j < n; ++j) {
    double const* column = a.data() + j * n;
    for (long i = j + 1; i < n; ++i) strict.add(*pd++ * column[i]);
  }
  return 2.0 * strict.result();
}

double diagonal_sum(full_cview a) {
  neumaier_sum s;
  for (long j = 0; j < a.rows(); ++j) s.add(a(j, j));
  return s.result();
}

// u^T A v for a symmetric A in full storage, plain sums.
double bilinear_form(full_cview a, n_array_view<double const, 1> u, n_array_view<double const, 1> v) {
  double s = 0.0;
  long n = a.rows();
  for (long j = 0; j < n; ++j) {
    double const* column = a.data() + j * n;
    double t = 0.0;
    for (long i = 0; i < n; ++i) t += column[i] * u(i);
    s += t * v(j);
  }
  return s;
}

// v^T D v for a zero-diagonal D, plain sums.
double quadratic_form(zero_cview d, n_array_view<double const, 1> v) {
  double s = 0.0;
  long n = d.order();
  double const* pd = d.data();
  for (long j = 0; j < n; ++j) {
    for (long i = j + 1; i < n; ++i) s += *pd++ * v(i) * v(j);
  }
  return 2.0 * s;
}

// out = A v for a symmetric A in full storage, plain sums by columns.
void symmetric_times(n_array_view<double, 1> out, full_cview a, n_array_view<double const, 1> v) {
  std::fill(out.begin(), out.end(), 0.0);
  long n = a.rows();
  for (long j = 0; j < n; ++j) {
    double const* column = a.data() + j * n;
    for (long i = 0; i < n; ++i) out(i) += column[i] * v(j);
  }
}

// out = D v for a zero-diagonal packed D.
void symmetric_times(n_array_view<double, 1> out, zero_cview d, n_array_view<double const, 1> v) {
  std::fill(out.begin(), out.end(), 0.0);
  long n = d.order();
  double const* pd = d.data();
  for (long j = 0; j < n; ++j) {
    for (long i = j + 1; i < n; ++i) {
      double a = *pd++;
      out(i) += a * v(j);
      out(j) += a * v(i);
    }
  }
}

// Both triangles of the n x n full from a zero-diagonal packed d.
void unpack(n_array_view<double, 2> full, zero_cview d) {
  long n = d.order();
  double const* pd = d.data();
  for (long j = 0; j < n; ++j) {
    full(j, j) = 0.0;
    for (long i = j + 1; i < n; ++i) full(i, j) = *pd++;
  }
  mirror_lower_triangle(full);
}

// Words of W, P, U and V and their traces.
std::string canonical_word(std::string const& word) {
  std::string best = word;
  std::string reversed(word.rbegin(), word.rend());
  for (std::string const* w : {static_cast<std::string const*>(&word), static_cast<std::string const*>(&reversed)}) {
    std::string rotated = *w;
    for (std::size_t k = 0; k < rotated.size(); ++k) {
      std::rotate(rotated.begin(), rotated.begin() + 1, rotated.end());
      best = std::min(best, rotated);
    }
  }
  return best;
}

class trace_table {
public:
  void set(std::string const& word, double value) { values_[canonical_word(word)] = value; }
  double operator()(std::string const& word) const {
    auto found = values_.find(canonical_word(word));
    if (found == values_.end()) TELKA_PANIC("trace of an unexpected word");
    return found->second;
  }

private:
  std::map<std::string, double> values_;
};

using trace_terms = std::vector<std::pair<double, std::string>>;

// The derivative of a sum of traces by theta_j (0 = l, 1 = eta).
trace_terms differentiate(trace_terms const& terms, int j) {
  char const b_j = j == 0 ? 'W' : 'P';
  trace_terms out;
  for (auto const& [c, word] : terms) {
    for (std::size_t k = 0; k < word.size(); ++k) {
      char letter = word[k];
      if (letter == 'V') TELKA_PANIC("third derivative of a trace word");
      std::string inserted = word;
      inserted.insert(inserted.begin() + static_cast<long>(k), b_j);
      out.emplace_back(-c, inserted);
      if (j == 0 && (letter == 'W' || letter == 'U')) {
        std::string replaced = word;
        replaced[k] = letter == 'W' ? 'U' : 'V';
        out.emplace_back(c, replaced);
      }
    }
  }
  return out;
}

double evaluate(trace_terms const& terms, trace_table const& table) {
  neumaier_sum s;
  for (auto const& [c, word] : terms) s.add(c * table(word));
  return s.result();
}

// Sigma's entries in packed order; the (scale, scale) entry n - p is constant.
trace_terms const& sigma_entry(int e) {
  static trace_terms const entries[6] = {{{1.0, "WW"}}, {{1.0, "WP"}}, {{1.0, "W"}},
                                         {{1.0, "PP"}}, {{1.0, "P"}},  {}};
  return entries[e];
}

struct matrix3 {
  double a[3][3];
};

matrix3 unpack3(double const* packed) {
  matrix3 m;
  for (int j = 0; j < 3; ++j) {
    for (int i = j; i < 3; ++i) m.a[i][j] = m.a[j][i] = *packed++;
  }
  return m;
}

// tr(A B) of two symmetric 3 x 3 matrices.
double trace3(matrix3 const& a, matrix3 const& b) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) s += a.a[i][k] * b.a[k][i];
  }
  return s;
}

matrix3 product3(matrix3 const& a, matrix3 const& b) {
  matrix3 c;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += a.a[i][k] * b.a[k][j];
      c.a[i][j] = s;
    }
  }
  return c;
}

// The packed (l,l), (eta,l), (eta,eta) pairs.
constexpr int pair_first[3] = {0, 0, 1};
constexpr int pair_second[3] = {0, 1, 1};

// ln|Sigma| terms from the traces of Sigma's entries.
void compute_sigma_gradient_hessian(gradient_hessian_workspace& gw, value_workspace const& ws, trace_table const& table) {
  double d_sigma[2][6];
  double d2_sigma[3][6];
  for (int e = 0; e < 6; ++e) {
    trace_terms first[2] = {differentiate(sigma_entry(e), 0), differentiate(sigma_entry(e), 1)};
    for (int i = 0; i < 2; ++i) d_sigma[i][e] = evaluate(first[i], table);
    for (int k = 0; k < 3; ++k) d2_sigma[k][e] = evaluate(differentiate(first[pair_first[k]], pair_second[k]), table);
  }
  double inverse[6];
  std::copy(ws.sigma.data(), ws.sigma.data() + 6, inverse);
  lini::compute_inplace_cholesky_inverse(packed_lower_triangular_view<double>(inverse, 3));
  matrix3 sigma_inverse = unpack3(inverse);
  matrix3 m[2];
  for (int i = 0; i < 2; ++i) {
    matrix3 d = unpack3(d_sigma[i]);
    gw.sigma_gradient(i) = trace3(sigma_inverse, d);
    m[i] = product3(sigma_inverse, d);
  }
  for (int k = 0; k < 3; ++k) {
    matrix3 m_ij = product3(m[pair_first[k]], m[pair_second[k]]);
    double t = m_ij.a[0][0] + m_ij.a[1][1] + m_ij.a[2][2];
    gw.sigma_hessian(k) = trace3(sigma_inverse, unpack3(d2_sigma[k])) - t;
  }
}

} // namespace

void setup_gradient_hessian_workspace(gradient_hessian_workspace& gw, std::pmr::polymorphic_allocator<> allocator) {
  for (auto* v : {&gw.gi_gradient, &gw.r_gradient, &gw.s_squared_gradient, &gw.sigma_gradient}) {
    if (v->data() == nullptr) *v = n_array_view<double, 1>(static_cast<double*>(allocator.allocate_bytes(2 * 8, 64)), 2);
  }
  for (auto* v : {&gw.gi_hessian, &gw.r_hessian, &gw.s_squared_hessian, &gw.sigma_hessian}) {
    if (v->data() == nullptr) *v = n_array_view<double, 1>(static_cast<double*>(allocator.allocate_bytes(3 * 8, 64)), 3);
  }
}

void setup_gradient_hessian_scratch(gradient_hessian_workspace& gw, std::pmr::polymorphic_allocator<> allocator,
                                    long n) {
  auto take = [&](long count) {
    return count > 0 ? static_cast<double*>(allocator.allocate_bytes(sizeof(double) * count, 64)) : nullptr;
  };
  if (gw.dense.data() == nullptr) gw.dense = n_array_view<double, 3>(take(3 * n * n), n, n, 3);
  if (gw.d2k.data() == nullptr) gw.d2k = gprcv::zero_diagonal_view(take(lint::strict_packed_size(n)), n);
}

void compute_gradient_hessian_workspace(gradient_hessian_workspace& gw, value_workspace& ws,
                                        gprsp::problem_descriptor const& problem, double l) {
  long n = sample_count(ws);
  long p = regressor_count(ws);
  double length_scale[1] = {l};
  gprcv::parameters_view params(length_scale, 1);
  auto const& kernel = *problem.covariance_function;
  auto scope = make_scoped_allocator();
  if (gw.dense.data() == nullptr || gw.d2k.data() == nullptr) setup_gradient_hessian_scratch(gw, &scope, n);

  // The value evaluation left P in slice 0 and dK in slice 1 of its scratch.
  auto pf = ws.dense.slice(0);
  auto df = ws.dense.slice(1);
  auto m0 = gw.dense.slice(0);
  auto m1 = gw.dense.slice(1);
  auto m2 = gw.dense.slice(2);
  auto const pc = pf.as<linb::symmetric_structure>();
  full_cview w = ws.w;
  gprcv::zero_diagonal_view d2k = gw.d2k;
  kernel.compute_derivative2_matrix(d2k, ws.covariance_workspace, problem.x, params, ws.k, 0);
  zero_cview d2(d2k);

  // ln|K_eta| terms from G, while G is still there: W_G = G dK.
  double gi[5] = {};
  if (p > 0) {
    packed_cview g = ws.g;
    double const* pg = g.data();
    for (long j = 0; j < n; ++j) {
      for (long i = j; i < n; ++i) m0(i, j) = *pg++;
    }
    linp::inplace_product(m1, 1.0, m0.as<linb::symmetric_structure>(), df, 0.0);
    gi[0] = diagonal_sum(m1);
    gi[1] = lino::trace(g);
    gi[2] = trace_product(d2, g) - lino::trace_square(m1);
    mirror_lower_triangle(m0);
    gi[3] = -frobenius_product(m1, m0);
    gi[4] = -trace_product(g, g);
  }

  // y^T P y terms: with a = P y and b = dK a, d(S^2)/d theta_i = -a^T dK_i a
  // and d^2(S^2)/d theta_i d theta_j = 2 b_i^T P b_j - a^T d^2K_ij a.
  auto a = allocate_scoped_array<double, 1>(scope, {n});
  symmetric_times(a, pf, problem.y);
  auto b = allocate_scoped_array<double, 1>(scope, {n});
  symmetric_times(b, zero_cview(ws.dk), a);
  gw.s_squared_gradient(0) = -lino::dot(a, b);
  gw.s_squared_gradient(1) = -lino::dot(a, a);
  gw.s_squared_hessian(0) = 2.0 * bilinear_form(pf, b, b) - quadratic_form(d2, a);
  gw.s_squared_hessian(1) = 2.0 * bilinear_form(pf, b, a);
  gw.s_squared_hessian(2) = 2.0 * bilinear_form(pf, a, a);

  // The products, on BLAS in full storage: U = P d^2K, W^T, W W,
  // S = P dK P = P W^T and T = P P.
  trace_table table;
  unpack(df, d2);
  auto u = m0;
  linp::inplace_product(u, 1.0, pc, df, 0.0);
  auto wt = m1;
  lino::inplace_copy_transpose(wt, w);
  auto w2 = m2;
  linp::inplace_product(w2, 1.0, w, linb::transpose(wt), 0.0);
  auto s = df;
  linp::inplace_product(s, 1.0, pc, wt, 0.0);
  table.set("WW", frobenius_product(w, wt));
  table.set("WWW", frobenius_product(w2, wt));
  auto t = m1;
  linp::inplace_product(t, 1.0, pf, linb::transpose(pf), 0.0);

  // G := P and d^3K over K.
  double* out = ws.g.data();
  for (long j = 0; j < n; ++j) {
    for (long i = j; i < n; ++i) *out++ = pf(i, j);
  }
  gprcv::zero_diagonal_view d3k(ws.k.data(), n);
  kernel.compute_derivative3_matrix(d3k, ws.covariance_workspace, problem.x, params, ws.k, 0);
  zero_cview d3(d3k);

  table.set("W", diagonal_sum(w));
  table.set("P", diagonal_sum(pf));
  table.set("U", diagonal_sum(u));
  table.set("V", trace_product(d3, full_cview(pf)));
  table.set("WP", diagonal_sum(s));
  table.set("PP", diagonal_sum(t));
  table.set("UW", trace_product(d2, full_cview(s)));
  table.set("UP", trace_product(d2, full_cview(t)));
  table.set("UU", lino::trace_square(u));
  table.set("VW", trace_product(d3, full_cview(s)));
  table.set("VP", trace_product(d3, full_cview(t)));
  table.set("WWP", frobenius_product(w2, pf));
  table.set("WPP", frobenius_product(w, t));
  table.set("PPP", frobenius_product(t, pf));
  table.set("UWW", lino::trace_product(u, w2));
  table.set("UWP", frobenius_product(u, s));
  table.set("UPP", frobenius_product(u, t));
  table.set("WWWW", lino::trace_square(w2));
  table.set("WWWP", frobenius_product(w2, s));
  table.set("WWPP", frobenius_product(w2, t));
  table.set("WPWP", frobenius_product(s, s));
  table.set("WPPP", frobenius_product(s, t));
  table.set("PPPP", frobenius_product(t, t));

  // ln|K_eta| + ln|A| has gradient tr(P dK_i) and Hessian
  // tr(P d^2K_ij) - tr(P dK_i P dK_j); ln|A|'s terms are what it adds to
  // ln|K_eta|'s.
  double combined[5] = {table("W"), table("P"), table("U") - table("WW"), -table("WP"), -table("PP")};
  if (p == 0) std::copy(combined, combined + 5, gi);
  for (int k = 0; k < 2; ++k) {
    gw.gi_gradient(k) = gi[k];
    gw.r_gradient(k) = p > 0 ? combined[k] - gi[k] : 0.0;
  }
  for (int k = 0; k < 3; ++k) {
    gw.gi_hessian(k) = gi[2 + k];
    gw.r_hessian(k) = p > 0 ? combined[2 + k] - gi[2 + k] : 0.0;
  }

  compute_sigma_gradient_hessian(gw, ws, table);
}

namespace {

using hessian_view = n_array_view<double, 2, linb::symmetric_structure>;

void add_gradient(n_array_view<double, 1> out, n_array_view<double const, 1> term, double factor) {
  for (int i = 0; i < 2; ++i) out(i) += factor * term(i);
}

void add_hessian(hessian_view out, n_array_view<double const, 1> term, double factor) {
  for (int k = 0; k < 3; ++k) out(pair_second[k], pair_first[k]) += factor * term(k);
}

double s_squared_factor(value_workspace const& ws) {
  return static_cast<double>(sample_count(ws) - regressor_count(ws)) * 0.5 / ws.s_squared;
}

} // namespace

void compute_gradient_log_likelihood_term1(n_array_view<double, 1> out, gradient_hessian_workspace const& gw) {
  add_gradient(out, gw.gi_gradient, 0.5);
}

void compute_gradient_log_likelihood_term2(n_array_view<double, 1> out, gradient_hessian_workspace const& gw) {
  add_gradient(out, gw.r_gradient, 0.5);
}

void compute_gradient_log_likelihood_term3(n_array_view<double, 1> out, gradient_hessian_workspace const& gw,
                                           value_workspace const& ws) {
  add_gradient(out, gw.s_squared_gradient, s_squared_factor(ws));
}

void compute_gradient_log_prior(n_array_view<double, 1> out, gradient_hessian_workspace const& gw) {
  add_gradient(out, gw.sigma_gradient, -0.5);
}

void compute_hessian_log_likelihood_term1(hessian_view out, gradient_hessian_workspace const& gw) {
  add_hessian(out, gw.gi_hessian, 0.5);
}

void compute_hessian_log_likelihood_term2(hessian_view out, gradient_hessian_workspace const& gw) {
  add_hessian(out, gw.r_hessian, 0.5);
}

void compute_hessian_log_likelihood_term3(hessian_view out, gradient_hessian_workspace const& gw,
                                          value_workspace const& ws) {
  double factor = s_squared_factor(ws);
  auto const& g = gw.s_squared_gradient;
  for (int k = 0; k < 3; ++k) {
    int i = pair_first[k];
    int j = pair_second[k];
    out(j, i) += factor * (gw.s_squared_hessian(k) - g(i) * g(j) / ws.s_squared);
  }
}

void compute_hessian_log_prior(hessian_view out, gradient_hessian_workspace const& gw) {
  add_hessian(out, gw.sigma_hessian, -0.5);
}

void compute_gradient_hessian(n_array_view<double, 1> gradient, hessian_view hessian,
                              gradient_hessian_workspace const& gw, value_workspace const& ws) {
  gradient(0) = gradient(1) = 0.0;
  compute_gradient_log_likelihood_term1(gradient, gw);
  compute_gradient_log_likelihood_term2(gradient, gw);
  compute_gradient_log_likelihood_term3(gradient, gw, ws);
  compute_gradient_log_prior(gradient, gw);
  hessian(0, 0) = hessian(1, 0) = hessian(1, 1) = 0.0;
  compute_hessian_log_likelihood_term1(hessian, gw);
  compute_hessian_log_likelihood_term2(hessian, gw);
  compute_hessian_log_likelihood_term3(hessian, gw, ws);
  compute_hessian_log_prior(hessian, gw);
}

} // namespace telka::gprpt
