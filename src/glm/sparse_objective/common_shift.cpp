#include "glm/sparse_objective/common_shift.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace telka::glmsj {

namespace {

// Whether two features hold the same values up to what a sum over the n
// samples resolves: |x_f - x_g|^2 <= n 2^-52 |x_g|^2, `size` being |x_g|^2
// and value(s) the pair (x_fs, x_gs). Along the difference of two weights
// that read them the loss's curvature is sum_s d_s (x_fs - x_gs)^2, while
// the Hessian's entries round at n 2^-52 sum_s d_s x_gs^2: a smaller
// difference (a column repeated with a relative perturbation of 1e-8, below
// sqrt(n 2^-52)) leaves the loss as flat along it as an exact repeat does.
// The sum stops once it exceeds the bound, which for other columns is at
// once.
template <class Values>
bool same_to_rounding(long n, double size, Values&& value) {
  double bound = static_cast<double>(n) * std::numeric_limits<double>::epsilon() * size;
  double distance = 0.0;
  for (long s = 0; s < n; ++s) {
    auto [x, y] = value(s);
    distance += (x - y) * (x - y);
    if (distance > bound) return false;
  }
  return true;
}

// The squared norms of the rows of `features`.
std::vector<double> row_sizes(n_array_view<double const, 2> features) {
  std::vector<double> sizes(static_cast<std::size_t>(features.rows()), 0.0);
  for (long f = 0; f < features.rows(); ++f)
    for (long s = 0; s < features.columns(); ++s) sizes[static_cast<std::size_t>(f)] += features(f, s) * features(f, s);
  return sizes;
}

// Whether feature rows f and g hold the same values, as same_to_rounding
// with the rows' squared norms.
bool read_the_same_feature(n_array_view<double const, 2> features, std::vector<double> const& sizes, long f, long g) {
  if (f == g) return true;
  return same_to_rounding(features.columns(), sizes[static_cast<std::size_t>(g)],
                          [&](long s) { return std::pair<double, double>{features(f, s), features(g, s)}; });
}

// The feature row that on weight i reads, as the cost objective reads it.
long feature_row_of(cost_objective const& objective, long i) {
  return objective.descriptor->indexer->active_index_vector(i) % objective.feature_matrix.rows();
}

// The groups of on weights of one class, with one sign (not 0), that read
// the same feature values; each group ascending, groups by their first
// weight. The on weights of a class are consecutive.
void find_equal_splits(common_shifts& shifts, cost_objective const& objective) {
  auto const& descriptor = *objective.descriptor;
  auto signs = descriptor.variable_signs;
  auto class_of = descriptor.active_class_indexes;
  long a = signs.extent();
  auto sizes = row_sizes(objective.feature_matrix);
  std::vector<long> members;
  std::vector<long> offsets{0};
  std::vector<char> taken(static_cast<std::size_t>(a), 0);
  for (long i = 0; i < a; ++i) {
    if (signs(i) == 0 || taken[static_cast<std::size_t>(i)]) continue;
    long first = static_cast<long>(members.size());
    for (long j = i + 1; j < a && class_of(j) == class_of(i); ++j) {
      if (taken[static_cast<std::size_t>(j)] || signs(j) != signs(i) ||
          !read_the_same_feature(objective.feature_matrix, sizes, feature_row_of(objective, i),
                                 feature_row_of(objective, j))) {
        continue;
      }
      if (static_cast<long>(members.size()) == first) members.push_back(i);
      members.push_back(j);
      taken[static_cast<std::size_t>(j)] = 1;
    }
    if (static_cast<long>(members.size()) > first) offsets.push_back(static_cast<long>(members.size()));
  }
  shifts.split_members.resize(static_cast<long>(members.size()));
  std::copy(members.begin(), members.end(), shifts.split_members.view().begin());
  shifts.split_offsets.resize(static_cast<long>(offsets.size()));
  std::copy(offsets.begin(), offsets.end(), shifts.split_offsets.view().begin());
}

long split_count(common_shifts const& shifts) { return shifts.split_offsets.extent() - 1; }

n_array_view<long const, 1> split_of(common_shifts const& shifts, long g) {
  long first = shifts.split_offsets(g);
  return {shifts.split_members.data() + first, shifts.split_offsets(g + 1) - first};
}

double mean_over(n_array_view<double const, 1> x, n_array_view<long const, 1> members) {
  double sum = 0.0;
  for (long c = 0; c < members.extent(); ++c) sum += x(members(c));
  return sum / static_cast<double>(members.extent());
}

} // namespace

void find_common_shifts(common_shifts& shifts, n_array_view<double const, 1> x, cost_objective const& objective) {
  long classes = objective.loss_link->full_domain_extent();
  auto const& descriptor = *objective.descriptor;
  find_equal_splits(shifts, objective);
  shifts.members.resize(classes, 0);
  if (classes < 2 || objective.loss_link->domain_extent() != classes ||
      descriptor.active_classes.extent() != classes) {
    return;
  }
  auto signs = descriptor.variable_signs;
  auto class_of = descriptor.active_class_indexes;
  auto features = objective.feature_matrix;
  auto sizes = row_sizes(features);
  long a = x.extent();
  std::vector<long> found;
  std::vector<long> family(static_cast<std::size_t>(classes));
  // Each shift holds a weight of the first class; the other classes' weights
  // follow in class order.
  for (long i = 0; i < a && class_of(i) == 0; ++i) {
    if (signs(i) == 0) continue;
    family[0] = i;
    long members = 1;
    long sign_sum = signs(i);
    for (long j = i + 1; j < a && members < classes; ++j) {
      if (class_of(j) != members || signs(j) == 0 ||
          !read_the_same_feature(features, sizes, feature_row_of(objective, i), feature_row_of(objective, j))) {
        continue;
      }
      family[static_cast<std::size_t>(members++)] = j;
      sign_sum += signs(j);
    }
    if (members < classes || sign_sum != 0) continue;
    double sum = 0.0;
    for (long m : family) sum += x(m);
    double mean = sum / static_cast<double>(classes);
    bool keeps_signs = true;
    for (long m : family) keeps_signs = keeps_signs && signs(m) * (x(m) - mean) > 0.0;
    if (keeps_signs) found.insert(found.end(), family.begin(), family.end());
  }
  long count = static_cast<long>(found.size()) / classes;
  shifts.members.resize(classes, count);
  std::copy(found.begin(), found.end(), shifts.members.view().begin());
}

bool settle_common_shifts(n_array_view<double, 1> x, common_shifts const& shifts) {
  bool moved = false;
  for (long j = 0; j < shifts.members.columns(); ++j) {
    auto members = shifts.members.cview().column(j);
    double mean = mean_over(x, members);
    for (long c = 0; c < members.extent(); ++c) {
      double settled = x(members(c)) - mean;
      moved = moved || settled != x(members(c));
      x(members(c)) = settled;
    }
  }
  for (long g = 0; g < split_count(shifts); ++g) {
    auto members = split_of(shifts, g);
    double mean = mean_over(x, members);
    for (long c = 0; c < members.extent(); ++c) {
      moved = moved || mean != x(members(c));
      x(members(c)) = mean;
    }
  }
  return moved;
}

void add_common_shift_curvature(n_array_view<double, 2, linb::symmetric_structure> hessian,
                                common_shifts const& shifts) {
  for (long j = 0; j < shifts.members.columns(); ++j) {
    auto members = shifts.members.cview().column(j);
    long k = members.extent();
    double diagonal = 0.0;
    for (long c = 0; c < k; ++c) diagonal += hessian(members(c), members(c));
    // gamma u u^T: gamma / K at every pair of the shift's weights.
    double entry = diagonal / static_cast<double>(k) / static_cast<double>(k);
    for (long b = 0; b < k; ++b)
      for (long c = b; c < k; ++c) hessian(members(c), members(b)) += entry;
  }
  for (long g = 0; g < split_count(shifts); ++g) {
    auto members = split_of(shifts, g);
    long m = members.extent();
    double diagonal = 0.0;
    for (long c = 0; c < m; ++c) diagonal += hessian(members(c), members(c));
    double gamma = diagonal / static_cast<double>(m);
    // gamma (I - 1 1^T / m); members ascend, so (c, b) with c >= b is in
    // the lower triangle.
    for (long b = 0; b < m; ++b)
      for (long c = b; c < m; ++c)
        hessian(members(c), members(b)) += gamma * ((c == b ? 1.0 : 0.0) - 1.0 / static_cast<double>(m));
  }
}

bool has_flat_directions(common_shifts const& shifts) {
  return shifts.members.columns() > 0 || shifts.split_offsets.extent() > 1;
}

double squared_norm(glmc::normalized_features const& x, long g) {
  double size = 0.0;
  glmc::for_each_normalized_value(x, g, [&](long, double v) { size += v * v; });
  return size;
}

bool read_the_same_values(glmc::normalized_features const& x, long f, long g, double size) {
  if (f == g) return true;
  if (x.is_bias(f) || x.is_bias(g)) return false;
  auto value = [&](long h, long s) { return mdlpre::normalized_feature_value(x.raw(s, h), x.means(h), x.scales(h)); };
  return same_to_rounding(x.columns(), size,
                          [&](long s) { return std::pair<double, double>{value(f, s), value(g, s)}; });
}

bool has_sloped_flat_direction(n_array_view<double const, 2> rows, n_array_view<signed char const, 1> signs,
                               n_array_view<long const, 1> class_of, long active_classes,
                               mdll::multilinear_loss_link const& link) {
  long a = signs.extent();
  long classes = link.full_domain_extent();
  bool shifts = classes >= 2 && link.domain_extent() == classes && active_classes == classes;
  std::vector<char> seen(static_cast<std::size_t>(std::max(active_classes, 1L)));
  auto sizes = row_sizes(rows);
  for (long i = 0; i < a; ++i) {
    if (signs(i) == 0) continue;
    // Same-class twins of weight i, and (from the first class) the classes
    // in which its feature is on with its sign.
    std::fill(seen.begin(), seen.end(), 0);
    seen[static_cast<std::size_t>(class_of(i))] = 1;
    long same_sign_classes = 1;
    for (long j = i + 1; j < a; ++j) {
      if (signs(j) == 0 || !read_the_same_feature(rows, sizes, i, j)) continue;
      if (class_of(j) == class_of(i)) {
        if (signs(j) != signs(i)) return true;
      } else if (class_of(i) == 0 && signs(j) == signs(i) && !seen[static_cast<std::size_t>(class_of(j))]) {
        seen[static_cast<std::size_t>(class_of(j))] = 1;
        ++same_sign_classes;
      }
    }
    if (shifts && class_of(i) == 0 && same_sign_classes == classes) return true;
  }
  return false;
}

} // namespace telka::glmsj
