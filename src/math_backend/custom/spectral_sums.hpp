#pragma once

namespace telka::mbkcst {

// Three weighted sums of squares for each of `count` samples, sample i being
// column i of u (`rows` x count, leading dimension ldu), against the weights
// r (`rows`): with term_k = u_ki u_ki r_k,
//   s_i = (base_i + sum_k term_k) / c,
//   g1_i = (sum_k term_k r_k) / (c c),
//   g2_i = (sum_k term_k r_k r_k) / (c c c),
// every sum over k from 0 in order, written s[i], g[i ldg] (g1) and
// g[i ldg + 1] (g2). The samples run in the lanes of vectors, four to a
// vector and sixteen at a time, with the operations of a single sample in
// every lane, so that the numbers are those of one sample at a time. With no
// rows u is not read.
void compute_spectral_sums(double const* u, long ldu, long rows, long count, double const* r, double const* base,
                           double c, double* s, double* g, long ldg);

} // namespace telka::mbkcst
