#include "glm/sparse_objective/common_shift.hpp"

#include <vector>

namespace telka::glmsj {

namespace {

// Whether on weights i and j read the same feature values.
bool read_the_same_feature(n_array_view<double const, 2> features, long i, long j) {
  long n = features.columns();
  for (long s = 0; s < n; ++s)
    if (features(i, s) != features(j, s)) return false;
  return true;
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
  shifts.members.resize(classes, 0);
  if (classes < 2 || objective.loss_link->domain_extent() != classes ||
      descriptor.active_classes.extent() != classes) {
    return;
  }
  auto signs = descriptor.variable_signs;
  auto class_of = descriptor.active_class_indexes;
  auto features = objective.feature_matrix;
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
      if (class_of(j) != members || signs(j) == 0 || !read_the_same_feature(features, i, j)) continue;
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
}

} // namespace telka::glmsj
