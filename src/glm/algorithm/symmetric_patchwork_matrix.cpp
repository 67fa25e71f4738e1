#include "glm/algorithm/symmetric_patchwork_matrix.hpp"

#include <algorithm>
#include <cstring>

#include "base/memory/scoped_allocator.hpp"
#include "linear_algebra/product/pair_panels.hpp"
#include "linear_algebra/product/product.hpp"
#include "linear_algebra/product/weighted_grams.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::glma {

namespace {

using linb::transpose;
using lint::pair_index;

// out (rows x n) = the given rows of X, each column scaled by w[t] when w is given.
void gather_rows(feature_matrix_view x, index_vector_view rows, n_array_subview<double const, 1> const* w,
                 n_array_view<double, 2> out) {
  long n = x.columns();
  long k = rows.size();
  for (long t = 0; t < n; ++t) {
    double const* source = x.data() + t * x.rows();
    double* target = out.data() + t * k;
    if (w != nullptr) {
      double s = (*w)(t);
      for (long a = 0; a < k; ++a) target[a] = source[rows[a]] * s;
    } else {
      for (long a = 0; a < k; ++a) target[a] = source[rows[a]];
    }
  }
}

} // namespace

// Block (c, b) is X_c diag(Omega[pair(b, c)]) X_b^T. The variables of every
// class are rows of the same X, so each block is a part of the symmetric
// p' x p' matrix X diag(Omega[pair(b, c)]) X^T: those of all pairs are
// summed in one pass over X, their lower triangles only, and each block is
// read from its matrix. Blocks left of the diagonal take both triangles
// from the same sums; a diagonal block's upper triangle is not written.
void compute_symmetric_patchwork_matrix(feature_matrix_view x, block_weight_view omega, symmetric_output_view out) {
  long m = out.rows();
  long p = x.rows();
  if (m == 0 || p == 0) return;
  long blocks = (m + p - 1) / p;
  // Omega holds the pairs of all D predictor rows; with a single variable per
  // class the short last class has none and no block, so D exceeds blocks.
  long classes = blocks;
  while (lint::packed_size(classes) < omega.rows()) ++classes;
  auto scope = make_scoped_allocator();
  long pairs = omega.rows();
  n_array<double, 3> grams({p, p, pairs}, 0.0, &scope);
  linp::inplace_weighted_grams(grams.view(), x, omega);
  long ld = out.leading_dimension();
  for (long b = 0; b < blocks; ++b) {
    for (long c = b; c < blocks; ++c) {
      long nc = std::min(p, m - c * p);
      double const* gram = grams.data() + pair_index(classes, b, c) * p * p;
      for (long g = 0; g < (b == c ? nc : p); ++g) {
        double* column = out.data() + c * p + (b * p + g) * ld;
        // Entries above the gram's diagonal from their mirror below it.
        long f = b == c ? g : 0;
        for (; f < std::min(g, nc); ++f) column[f] = gram[g + f * p];
        for (; f < nc; ++f) column[f] = gram[f + g * p];
      }
    }
  }
}

void compute_pairwise_product_matrix(feature_matrix_view x, n_array<double, 2>& out) {
  linp::compute_pair_panels(out, x);
}

bool prefers_pairwise_products(long class_variable_count, long observation_count, long class_count) {
  double products = static_cast<double>(observation_count) * static_cast<double>(lint::packed_size(class_variable_count));
  return class_count >= 4 && products <= static_cast<double>(1L << 22);
}

namespace {

// The sums of the pairs of distinct classes, from the weights of those pairs
// alone, and those of each class with itself as minus the sum of its pairs
// with the others (c = 0, 1, ... in order, itself left out): the weights of
// a class's row of a block sum to zero, so its sums do.
void fill_sums_of_zero_class_sums(n_array_view<double const, 2> pairwise_products, block_weight_view omega,
                                  long classes, n_array<double, 2>& sums, scoped_allocator& scope) {
  long n = omega.columns(), pairs = sums.rows(), others = lint::packed_size(classes) - classes;
  // Pair (b, c), b < c, of distinct classes: row b (2 classes - b - 1) / 2 +
  // c - b - 1.
  auto distinct = [&](long b, long c) { return b * (2 * classes - b - 1) / 2 + c - b - 1; };
  n_array<double, 2> weights(others, n, &scope);
  for (long i = 0; i < n; ++i)
    for (long b = 0; b < classes; ++b)
      for (long c = b + 1; c < classes; ++c) weights(distinct(b, c), i) = omega(pair_index(classes, b, c), i);
  n_array<double, 2> distinct_sums(pairs, others, &scope);
  linp::inplace_pair_panel_weighted_sums(distinct_sums.view(), pairwise_products, weights.cview());
  for (long b = 0; b < classes; ++b) {
    for (long c = b + 1; c < classes; ++c)
      std::copy_n(&distinct_sums(0, distinct(b, c)), pairs, &sums(0, pair_index(classes, b, c)));
    double* own = &sums(0, pair_index(classes, b, b));
    for (long e = 0; e < pairs; ++e) {
      double s = 0.0;
      for (long c = 0; c < classes; ++c)
        if (c != b) s += distinct_sums(e, c < b ? distinct(c, b) : distinct(b, c));
      own[e] = -s;
    }
  }
}

} // namespace

void compute_symmetric_patchwork_matrix(n_array_view<double const, 2> pairwise_products, long class_variable_count,
                                        block_weight_view omega, symmetric_output_view out, bool zero_class_sums) {
  long m = out.rows(), p = class_variable_count;
  if (m == 0 || p == 0) return;
  long blocks = (m + p - 1) / p;
  long classes = blocks;
  while (lint::packed_size(classes) < omega.rows()) ++classes;
  auto scope = make_scoped_allocator();
  // Column pair(b, c) of the sums: block (c, b) packed over its variable
  // pairs.
  n_array<double, 2> sums(lint::packed_size(p), omega.rows(), &scope);
  if (zero_class_sums && classes >= 2)
    fill_sums_of_zero_class_sums(pairwise_products, omega, classes, sums, scope);
  else
    linp::inplace_pair_panel_weighted_sums(sums.view(), pairwise_products, omega);
  for (long b = 0; b < blocks; ++b) {
    long nb = std::min(p, m - b * p);
    for (long c = b; c < blocks; ++c) {
      long nc = std::min(p, m - c * p);
      double const* block = sums.data() + pair_index(classes, b, c) * sums.rows();
      for (long g = 0; g < (b == c ? nc : nb); ++g) {
        double* column = out.data() + c * p + (b * p + g) * out.leading_dimension();
        long f = b == c ? g : 0;
        for (; f < std::min(g, nc); ++f) column[f] = block[pair_index(p, f, g)];
        // Pairs (g, f) for f >= g follow one another in packed order.
        double const* run = block + pair_index(p, g, std::max(f, g));
        for (long r = 0; f < nc; ++f, ++r) column[f] = run[r];
      }
    }
  }
}

namespace {

// The diagonal block of class r: X_r diag(Omega[(r, r)]) X_r^T on the lower
// triangle, X_r the rows of the class's active features.
void fill_class_block(feature_matrix_view x, active_variable_indexer const& indexer, block_weight_view omega, long r,
                      symmetric_output_view out) {
  long n = x.columns();
  long o = indexer.class_partition_matrix(0, r);
  auto features = indexer.active_feature_index_vector(r);
  long k = features.size();
  if (k == 0) return;
  auto scope = make_scoped_allocator();
  n_array<double, 2> xr(k, n, &scope), sr(k, n, &scope);
  auto w = omega.row(pair_index(indexer.num_active_classes(), r, r));
  gather_rows(x, features, nullptr, xr);
  gather_rows(x, features, &w, sr);
  auto block = out.block(o, o, k, k).as<linb::symmetric_structure>();
  linp::inplace_product(block, 1.0, xr.cview(), transpose(sr), 0.0);
}

// The block of the class pair a > r, from the variables the two classes
// share and those only the first or only the second has, each product
// scattered to the positions of its variables in the two classes.
void fill_class_pair_block(feature_matrix_view x, active_variable_indexer const& indexer, block_weight_view omega,
                           long r, long a, symmetric_output_view out) {
  long n = x.columns();
  long ldh = out.leading_dimension();
  double* h = out.data();
  long or_ = indexer.class_partition_matrix(0, r);
  long oa = indexer.class_partition_matrix(0, a);
  auto const& pair = indexer.interclass_indexer(r, a);
  auto w = omega.row(pair_index(indexer.num_active_classes(), r, a));
  long s = pair.shared_count;
  auto shared = pair.shared_index_vector();
  auto unique1 = pair.unique1_index_vector();
  index_vector_view unique2 = pair.unique2_index_vector.cview();
  long k1 = unique1.size(), k2 = unique2.size();
  auto const& p1 = pair.position1_vector;
  auto const& p2 = pair.position2_vector;
  auto at = [&](long row, long column) -> double& { return h[oa + row + (or_ + column) * ldh]; };

  auto scope = make_scoped_allocator();
  n_array<double, 2> xs(s, n, &scope), ws(s, n, &scope), x1(k1, n, &scope), w2(k2, n, &scope);
  gather_rows(x, shared, nullptr, xs);
  gather_rows(x, shared, &w, ws);
  gather_rows(x, unique1, nullptr, x1);
  gather_rows(x, unique2, &w, w2);
  // left right^T, rows x columns.
  auto product = [&](n_array<double, 2> const& left, n_array<double, 2> const& right) {
    n_array<double, 2> result(left.rows(), right.rows(), &scope);
    linp::inplace_product(result.view(), 1.0, left.cview(), transpose(right), 0.0);
    return result;
  };

  if (s > 0) {
    n_array<double, 2> kk(s, s, &scope);
    linp::inplace_product(kk.view().as<linb::symmetric_structure>(), 1.0, xs.cview(), transpose(ws), 0.0);
    for (long i = 0; i < s; ++i) {
      for (long j = i; j < s; ++j) {
        at(p2[j], p1[i]) = kk(j, i);
        at(p2[i], p1[j]) = kk(j, i);
      }
    }
  }
  if (s > 0 && k1 > 0) {
    auto t = product(ws, x1);
    for (long i = 0; i < k1; ++i)
      for (long j = 0; j < s; ++j) at(p2[j], p1[s + i]) = t(j, i);
  }
  if (k2 > 0 && s > 0) {
    auto t = product(w2, xs);
    for (long i = 0; i < s; ++i)
      for (long j = 0; j < k2; ++j) at(p2[s + j], p1[i]) = t(j, i);
  }
  if (k2 > 0 && k1 > 0) {
    auto t = product(w2, x1);
    for (long i = 0; i < k1; ++i)
      for (long j = 0; j < k2; ++j) at(p2[s + j], p1[s + i]) = t(j, i);
  }
}

} // namespace

void compute_symmetric_patchwork_matrix(feature_matrix_view x, active_variable_indexer const& indexer,
                                        block_weight_view omega, symmetric_output_view out) {
  long classes = indexer.num_active_classes();
  for (long r = 0; r < classes; ++r) fill_class_block(x, indexer, omega, r, out);
  for (long r = 0; r < classes; ++r)
    for (long a = r + 1; a < classes; ++a) fill_class_pair_block(x, indexer, omega, r, a, out);
}

void compute_symmetric_patchwork_matrix(feature_matrix_view x, active_variable_indexer const* indexer,
                                        block_weight_view omega, symmetric_output_view out) {
  if (indexer == nullptr) compute_symmetric_patchwork_matrix(x, omega, out);
  else compute_symmetric_patchwork_matrix(x, *indexer, omega, out);
}

void compute_symmetric_patchwork_matrix(feature_matrix_view x, n_array_view<double const, 2> omega,
                                        symmetric_output_view out, symmetric_patchwork_cache& cache) {
  long m = out.rows();
  bool hit = cache.weights.extents() == omega.extents() && cache.patchwork.rows() == m &&
             std::memcmp(cache.weights.data(), omega.data(), sizeof(double) * omega.size()) == 0;
  if (!hit) {
    long classes = 1;
    while (lint::packed_size(classes) < omega.rows()) ++classes;
    if (prefers_pairwise_products(x.rows(), x.columns(), classes)) {
      if (cache.pairwise_products.rows() != 8 * x.columns() ||
          cache.pairwise_products.columns() != (lint::packed_size(x.rows()) + 7) / 8)
        compute_pairwise_product_matrix(x, cache.pairwise_products);
      compute_symmetric_patchwork_matrix(cache.pairwise_products.cview(), x.rows(), omega, out,
                                         cache.zero_class_sums);
    } else {
      compute_symmetric_patchwork_matrix(x, omega, out);
    }
    cache.weights = omega;
    cache.patchwork.resize(m, m);
  }
  for (long j = 0; j < m; ++j) {
    double* stored = cache.patchwork.data() + j + j * m;
    double* result = out.data() + j + j * out.leading_dimension();
    if (hit) std::memcpy(result, stored, sizeof(double) * (m - j));
    else std::memcpy(stored, result, sizeof(double) * (m - j));
  }
}

} // namespace telka::glma
