#include "gaussian_process/gradient_hessian_workspace.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/system/panic.hpp"
#include "linear_algebra/inverse.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/product/full_symmetric.hpp"
#include "linear_algebra/product/trace.hpp"
#include "linear_algebra/triangular_solve.hpp"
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
// of at most four letters. In the whitened coordinates of value_workspace.hpp
// the letters become the symmetric B, C, D2 = Y d^2K Y^T and D3 = Y d^3K Y^T,
// and every word is a Frobenius sum of two of B, C, D2, D3, B B, C C and
// B C + C B: per gradient evaluation two congruences (D2, D3) and three
// symmetric squares (the third gives B C + C B). A trace is unchanged by rotating its word and, since
// every letter is P times a symmetric matrix, by reversing it; words are
// looked up in that canonical form.
namespace telka::gprpt {

namespace {

using full_cview = n_array_view<double const, 2>;
using zero_cview = lint::pdx_matrix_view<double const, linb::dx_symmetric_structure<bast::matrix_diagonal_fill_t::zero>>;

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

// out = Y v = (I - Q Q^T) L^-1 v, so that u^T P v = (Y u)^T (Y v).
void whiten(n_array_view<double, 1> out, value_workspace const& ws, n_array_view<double const, 1> v) {
  out.assign(v);
  lins::inplace_left_solve(out, packed_lower_triangular_view<double const>(ws.l));
  long p = regressor_count(ws);
  if (p == 0) return;
  auto scope = make_scoped_allocator();
  auto qv = allocate_scoped_array<double, 1>(scope, {p});
  linp::inplace_product(qv, 1.0, linb::transpose(ws.q), out, 0.0);
  linp::inplace_product(out, -1.0, ws.q, qv, 1.0);
}

// The full lower triangle of the packed lower factor.
void unpack_lower(n_array_view<double, 2> a, packed_lower_triangular_view<double const> l) {
  long n = l.order();
  double const* in = l.data();
  for (long j = 0; j < n; ++j) {
    for (long i = j; i < n; ++i) a(i, j) = *in++;
  }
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

namespace {

// S = B C + C B from the symmetric squares B B and C C and one more,
// (B + a C)^2 = B B + a S + a^2 C C: a rank-n update in place of a general
// product of twice its work. a is the power of two nearest
// sqrt(tr(B B) / tr(C C)), so that both terms of the sum are of one size and
// every scaling by it is exact. b and c hold B and C with both triangles; c
// receives B + a C and b the lower triangle of its square. Returns a; the
// entries of S are then ((b - B B) - a^2 C C) / a.
double inplace_symmetrized_square(n_array_view<double, 2> b, n_array_view<double, 2> c, double trace_bb,
                                  double trace_cc) {
  long n = b.rows();
  double ratio = trace_bb / trace_cc;
  double a = ratio > 0.0 && std::isfinite(ratio) ? std::exp2(std::round(0.5 * std::log2(ratio))) : 1.0;
  double* db = b.data();
  double* dc = c.data();
  for (long k = 0; k < n * n; ++k) dc[k] = db[k] + a * dc[k];
  linp::inplace_symmetric_square(b, c);
  return a;
}

// The kernel at the length scale l: K and, in turn, dK, d^2K and d^3K (all
// by l), packed in the two halves of one n x n matrix.
struct kernel_matrices {
  gprcv::covariance_function const& kernel;
  gprcv::covariance_function_workspace const* workspace;
  n_array_view<double const, 2> x;
  gprcv::parameters_view params;
  gprcv::unit_diagonal_view k;
  gprcv::zero_diagonal_view derivative;
};

kernel_matrices make_kernel_matrices(value_workspace const& ws, gprsp::problem_descriptor const& problem,
                                     gprcv::parameters_view params, n_array_view<double, 2> m) {
  long n = m.rows();
  kernel_matrices km{.kernel = *problem.covariance_function,
                     .workspace = ws.covariance_workspace,
                     .x = problem.x,
                     .params = params,
                     .k = gprcv::unit_diagonal_view(m.data(), n),
                     .derivative = gprcv::zero_diagonal_view(m.data() + lint::strict_packed_size(n), n)};
  km.kernel.compute_value_matrix(km.k, km.workspace, km.x, params);
  km.kernel.compute_derivative1_matrix(km.derivative, km.workspace, km.x, params, km.k, 0);
  return km;
}

// y^T P y terms: with a = P y and b = dK a, d(S^2)/d theta_i = -a^T dK_i a
// and d^2(S^2)/d theta_i d theta_j = 2 b_i^T P b_j - a^T d^2K_ij a, the
// forms in P read as dot products of Y a and Y b. Reads dK and leaves d^2K
// in its place.
void compute_s_squared_derivatives(gradient_hessian_workspace& gw, value_workspace const& ws,
                                   gprsp::problem_descriptor const& problem, kernel_matrices& km) {
  long n = sample_count(ws);
  auto scope = make_scoped_allocator();
  auto a = allocate_scoped_array<double, 1>(scope, {n});
  whiten(a, ws, problem.y);
  lins::inplace_left_solve(a, lint::transpose(packed_lower_triangular_view<double const>(ws.l)));
  auto b = allocate_scoped_array<double, 1>(scope, {n});
  symmetric_times(b, zero_cview(km.derivative), a);
  auto ya = allocate_scoped_array<double, 1>(scope, {n});
  auto yb = allocate_scoped_array<double, 1>(scope, {n});
  whiten(ya, ws, a);
  whiten(yb, ws, b);
  km.kernel.compute_derivative2_matrix(km.derivative, km.workspace, km.x, km.params, km.k, 0);
  gw.s_squared_gradient(0) = -lino::dot(a, b);
  gw.s_squared_gradient(1) = -lino::dot(a, a);
  gw.s_squared_hessian(0) = 2.0 * lino::dot(yb, yb) - quadratic_form(zero_cview(km.derivative), a);
  gw.s_squared_hessian(1) = 2.0 * lino::dot(yb, ya);
  gw.s_squared_hessian(2) = 2.0 * lino::dot(ya, ya);
}

// D2 = Y d^2K Y^T into u and D3 = Y d^3K Y^T into m, by congruence with the
// factor unpacked into `factor`; D3 takes the kernel's storage, which K
// leaves once d^3K is formed. Returns tr(G d^2K) = tr(L^-1 d^2K L^-T), the
// trace before the projection.
double compute_congruent_derivatives(n_array_view<double, 2> factor, n_array_view<double, 2> u,
                                     n_array_view<double, 2> m, value_workspace const& ws, kernel_matrices& km) {
  unpack_lower(factor, ws.l);
  fill_lower_triangle(u, km.derivative.data(), 0.0);
  linp::inplace_inverse_factor_congruence(u, factor);
  double g_u = linp::symmetric_trace(u);
  linp::inplace_project_both_sides(u, ws.q);

  km.kernel.compute_derivative3_matrix(km.derivative, km.workspace, km.x, km.params, km.k, 0);
  std::copy(km.derivative.data(), km.derivative.data() + lint::strict_packed_size(m.rows()), m.data());
  unpack_strict_lower_in_place(m);
  linp::inplace_inverse_factor_congruence(m, factor);
  linp::inplace_project_both_sides(m, ws.q);
  return g_u;
}

// The traces of one and of two of B, C, D2 and D3, two of them in one pass
// over the four.
void set_single_and_pair_traces(trace_table& table, full_cview bc, full_cview cc, full_cview uc, full_cview vc) {
  table.set("W", linp::symmetric_trace(bc));
  table.set("P", linp::symmetric_trace(cc));
  table.set("U", linp::symmetric_trace(uc));
  table.set("V", linp::symmetric_trace(vc));
  constexpr linp::trace_pair_list<8> two_of_four = {
      {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3}, {2, 2}}};
  auto pairs = linp::symmetric_trace_pairs<4, two_of_four>({bc, cc, uc, vc});
  char const* pair_words[8] = {"WW", "WP", "UW", "VW", "PP", "UP", "VP", "UU"};
  for (int k = 0; k < 8; ++k) table.set(pair_words[k], pairs[k]);
}

// The traces with B B, formed into bb, and with C C, formed into c2; B and
// C get both triangles first.
void set_square_traces(trace_table& table, value_workspace& ws, n_array_view<double, 2> bb, n_array_view<double, 2> c2,
                       full_cview uc) {
  full_cview bc = ws.b;
  full_cview cc = ws.c;
  linp::mirror_lower_triangle(ws.b);
  linp::mirror_lower_triangle(ws.c);
  linp::inplace_symmetric_square(bb, bc);
  full_cview bbc = bb;
  auto with_bb = linp::symmetric_trace_products<4>(bbc, {bc, cc, uc, bbc});
  table.set("WWW", with_bb[0]);
  table.set("WWP", with_bb[1]);
  table.set("UWW", with_bb[2]);
  table.set("WWWW", with_bb[3]);
  linp::inplace_symmetric_square(c2, cc);
  full_cview c2c = c2;
  auto with_c2 = linp::symmetric_trace_products<5>(c2c, {bc, cc, uc, c2c, bbc});
  table.set("WPP", with_c2[0]);
  table.set("PPP", with_c2[1]);
  table.set("UPP", with_c2[2]);
  table.set("PPPP", with_c2[3]);
  table.set("WWPP", with_c2[4]);
}

// The traces with the symmetrized product S = B C + C B, from a square over
// B's storage; S's entries are formed in the pass that takes its traces.
// Each trace with B C against a symmetric matrix is half the one with S, and
// tr(B C B C) = tr(S^2) / 2 - tr(B B C C).
void set_symmetrized_product_traces(trace_table& table, value_workspace& ws, full_cview bbc, full_cview c2c,
                                    full_cview uc) {
  long n = bbc.rows();
  double a_s = inplace_symmetrized_square(ws.b, ws.c, table("WW"), table("PP"));
  double a2_s = a_s * a_s;
  full_cview square = ws.b;
  auto s_entries = [&](long i, long j) {
    double bb_ij = bbc(i, j);
    double cc_ij = c2c(i, j);
    return std::array<double, 4>{((square(i, j) - bb_ij) - a2_s * cc_ij) / a_s, uc(i, j), bb_ij, cc_ij};
  };
  constexpr linp::trace_pair_list<4> s_with_each = {{{0, 1}, {0, 2}, {0, 3}, {0, 0}}};
  auto with_s = linp::symmetric_entry_trace_pairs<4, s_with_each>(n, s_entries);
  table.set("UWP", 0.5 * with_s[0]);
  table.set("WWWP", 0.5 * with_s[1]);
  table.set("WPPP", 0.5 * with_s[2]);
  table.set("WPWP", 0.5 * with_s[3] - table("WWPP"));
}

// ln|K_eta| + ln|A| has gradient tr(P dK_i) and Hessian
// tr(P d^2K_ij) - tr(P dK_i P dK_j); ln|K_eta|'s are the same traces with
// G, and ln|A|'s what it adds to them. g_u is tr(G d^2K).
void compute_log_determinant_derivatives(gradient_hessian_workspace& gw, value_workspace const& ws,
                                         trace_table const& table, double g_u) {
  long p = regressor_count(ws);
  double combined[5] = {table("W"), table("P"), table("U") - table("WW"), -table("WP"), -table("PP")};
  double const* t = ws.g_traces;
  double gi[5] = {t[0], t[1], (p > 0 ? g_u : table("U")) - t[2], -t[3], -t[4]};
  if (p == 0) std::copy(combined, combined + 5, gi);
  for (int k = 0; k < 2; ++k) {
    gw.gi_gradient(k) = gi[k];
    gw.r_gradient(k) = p > 0 ? combined[k] - gi[k] : 0.0;
  }
  for (int k = 0; k < 3; ++k) {
    gw.gi_hessian(k) = gi[2 + k];
    gw.r_hessian(k) = p > 0 ? combined[2 + k] - gi[2 + k] : 0.0;
  }
}

// The derivatives with three n x n matrices of scratch at matrices, each
// reused once its traces are taken: the unpacked factor, then B B; D2; the
// kernel matrices, then D3, then C C.
void compute_derivatives(gradient_hessian_workspace& gw, value_workspace& ws, gprsp::problem_descriptor const& problem,
                         double l, double* matrices) {
  long n = sample_count(ws);
  double length_scale[1] = {l};
  n_array_view<double, 2> factor(matrices, n, n);
  n_array_view<double, 2> u(matrices + n * n, n, n);
  n_array_view<double, 2> m(matrices + 2 * n * n, n, n);
  auto km = make_kernel_matrices(ws, problem, gprcv::parameters_view(length_scale, 1), m);

  compute_s_squared_derivatives(gw, ws, problem, km);
  double g_u = compute_congruent_derivatives(factor, u, m, ws, km);

  trace_table table;
  set_single_and_pair_traces(table, ws.b, ws.c, u, m);
  set_square_traces(table, ws, factor, m, u);
  set_symmetrized_product_traces(table, ws, factor, m, u);
  compute_log_determinant_derivatives(gw, ws, table, g_u);
  compute_sigma_gradient_hessian(gw, ws, table);
}

} // namespace

void compute_gradient_hessian_workspace(gradient_hessian_workspace& gw, value_workspace& ws,
                                        gprsp::problem_descriptor const& problem, double l) {
  long n = sample_count(ws);
  auto scope = make_scoped_allocator();
  compute_derivatives(gw, ws, problem, l, allocate_scoped_array<double, 1>(scope, {3 * n * n}).data());
}

void compute_gradient_hessian_workspace(gradient_hessian_workspace& gw, value_workspace& ws,
                                        gprsp::problem_descriptor const& problem, double l,
                                        gradient_scratch& scratch) {
  long n = sample_count(ws);
  if (scratch.storage.extent(0) < 3 * n * n) scratch.storage.resize(3 * n * n);
  compute_derivatives(gw, ws, problem, l, scratch.storage.data());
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
