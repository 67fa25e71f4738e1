/*
 * Splits a list of active global weight indexes into runs per class and relates the variables of
 * each pair of active classes, so that pairwise work can address shared and unshared variables by
 * slot. Dividing an index by the class variable count gives its class and the remainder its
 * variable, so a sorted list holds each class as one contiguous run. The main constructor counts
 * the classes, fills the variable list and the runs, and builds the pairwise indexers from them.
 * Archives hold just the constructor's inputs; reading validates these and rebuilds the rest.
 */
#include "glm/algorithm/active_variable_indexer.hpp"

#include <any>
#include <cstdint>
#include <memory>
#include <utility>

#include "serialization/binary/context.hpp"
#include "serialization/binary/n_array_codec.hpp"
#include "serialization/binary/reader.hpp"
#include "serialization/binary/scalar_codec.hpp"
#include "serialization/binary/serialization_error.hpp"
#include "serialization/binary/writer.hpp"

namespace telka::glma {

void compute_active_feature_index_vector(long class_variable_count, index_vector_view active_indexes,
                                         n_array_view<long, 1> out) {
  // With 4 variables per class, indexes 1, 3, 9 give 1, 3, 1. Inside one class run the remainders
  // keep the strict order of the list, which the merge in interclass_variable_indexer needs.
  for (long k = 0; k < active_indexes.size(); ++k) out[k] = active_indexes[k] % class_variable_count;
}

long compute_active_class_index_vector(long class_variable_count, index_vector_view active_indexes,
                                       n_array_view<long, 1> out) {
  long ordinal = -1;
  // No class of a nonnegative index equals -1, so the first entry opens ordinal 0; an empty list
  // returns 0.
  long previous = -1;
  for (long k = 0; k < active_indexes.size(); ++k) {
    long c = active_indexes[k] / class_variable_count;
    if (c != previous) {
      ++ordinal;
      previous = c;
    }
    out[k] = ordinal;
  }
  return ordinal + 1;
}

// The number of entries written is not returned: out needs room for one entry per class run.
void compute_active_class_set(long class_variable_count, index_vector_view active_indexes,
                              n_array_view<long, 1> out) {
  long count = 0;
  long previous = -1;
  for (long k = 0; k < active_indexes.size(); ++k) {
    long c = active_indexes[k] / class_variable_count;
    if (c != previous) {
      out[count++] = c;
      previous = c;
    }
  }
}

long count_active_classes(long class_variable_count, index_vector_view active_indexes) {
  long count = 0;
  long previous = -1;
  for (long k = 0; k < active_indexes.size(); ++k) {
    long c = active_indexes[k] / class_variable_count;
    // On a sorted list this test, the same as in partition_index_vector, finds one class per run,
    // so the count gives the columns that function fills.
    if (c > previous) {
      ++count;
      previous = c;
    }
  }
  return count;
}

void partition_index_vector(n_array_view<long, 2> out, long class_variable_count, index_vector_view active_indexes) {
  long n = active_indexes.size();
  if (n == 0) return;
  long run = 0;
  long current = active_indexes[0] / class_variable_count;
  out(0, 0) = 0;
  for (long k = 1; k < n; ++k) {
    long c = active_indexes[k] / class_variable_count;
    if (c > current) {
      out(1, run) = k;
      ++run;
      out(0, run) = k;
      current = c;
    }
  }
  // No later class closes the last run, so it ends at n. With 4 variables per class, indexes 1, 3,
  // 9 give the runs [0, 2) and [2, 3).
  out(1, run) = n;
}

interclass_variable_indexer::interclass_variable_indexer(index_vector_view first, index_vector_view second,
                                                         std::pmr::polymorphic_allocator<std::byte> allocator)
    : shared_count(0), index_vector(allocator.resource()), unique2_index_vector(allocator.resource()),
      position1_vector(allocator.resource()), position2_vector(allocator.resource()) {
  long k1 = first.size(), k2 = second.size();
  // Merge of the two sorted lists: the intersection first.
  long shared = 0;
  // The shared count is needed before any slot is filled, because the unshared variables start
  // right after the shared ones.
  for (long a = 0, b = 0; a < k1 && b < k2;) {
    if (first[a] < second[b]) ++a;
    else if (second[b] < first[a]) ++b;
    else {
      ++shared;
      ++a;
      ++b;
    }
  }
  shared_count = shared;
  index_vector.resize(k1);
  unique2_index_vector.resize(k2 - shared);
  position1_vector.resize(k1);
  position2_vector.resize(k2);

  // Slots 0..s-1 are the shared variables in increasing order, the later
  // slots the variables of one list only; each slot records its position in
  // its own list.
  long next_shared = 0, next_unique1 = shared, next_unique2 = 0;
  // For F1 = {1, 3, 5} and F2 = {3, 4}, index_vector becomes 3, 1, 5 with positions 1, 0, 2;
  // unique2_index_vector holds 4, and position2_vector is 0, 1.
  long a = 0, b = 0;
  while (a < k1 || b < k2) {
    // The tests for an exhausted list come before the comparisons, so neither list is read past
    // its end.
    if (b == k2 || (a < k1 && first[a] < second[b])) {
      index_vector[next_unique1] = first[a];
      position1_vector[next_unique1] = a;
      ++next_unique1;
      ++a;
    } else if (a == k1 || second[b] < first[a]) {
      unique2_index_vector[next_unique2] = second[b];
      position2_vector[shared + next_unique2] = b;
      ++next_unique2;
      ++b;
    } else {
      index_vector[next_shared] = first[a];
      position1_vector[next_shared] = a;
      position2_vector[next_shared] = b;
      ++next_shared;
      ++a;
      ++b;
    }
  }
}

active_variable_indexer::active_variable_indexer(std::pmr::polymorphic_allocator<std::byte> allocator)
    : class_count(0), class_variable_count(0), active_class_count(0), feature_index_vector(allocator.resource()),
      class_partition_matrix(shape<2>{2, 0}, allocator.resource()), class_index_count_vector(allocator.resource()),
      interclass_indexers(allocator) {}

// The initializers of the partition and count arrays use active_class_count, which works because
// that member is declared before them.
active_variable_indexer::active_variable_indexer(long classes, long variables, index_vector_view active_indexes,
                                                 std::pmr::polymorphic_allocator<std::byte> allocator)
    : class_count(classes), class_variable_count(variables),
      active_class_count(count_active_classes(variables, active_indexes)), active_index_vector(active_indexes),
      feature_index_vector(active_indexes.size(), allocator.resource()),
      class_partition_matrix(shape<2>{2, active_class_count}, allocator.resource()),
      class_index_count_vector(active_class_count, allocator.resource()), interclass_indexers(allocator) {
  long c = active_class_count;
  interclass_indexers.reserve(c < 2 ? 0 : lint::strict_packed_size(c));
  compute_active_feature_index_vector(variables, active_indexes, feature_index_vector);
  partition_index_vector(class_partition_matrix, variables, active_indexes);
  for (long j = 0; j < c; ++j) class_index_count_vector[j] = class_partition_matrix(1, j) - class_partition_matrix(0, j);
  // Both feature views read the variable list, the partition and the counts, so all three must be
  // filled by now. The loop order must match the packed position that interclass_indexer computes.
  for (long i = 0; i + 1 < c; ++i) {
    for (long j = i + 1; j < c; ++j) {
      interclass_indexers.emplace_back(active_feature_index_vector(i), active_feature_index_vector(j), allocator);
    }
  }
}

srzb::writer& operator&(srzb::writer& sink, active_variable_indexer const& indexer) {
  // Fixed 64-bit copies keep the archive layout independent of the width of long.
  std::int64_t classes = indexer.class_count, variables = indexer.class_variable_count;
  sink & classes & variables;
  sink & indexer.active_index_vector;
  return sink;
}

srzb::reader& operator&(srzb::reader& source, active_variable_indexer& indexer) {
  std::int64_t classes = 0, variables = 0;
  source & classes & variables;
  index_vector_view indexes;
  source & indexes;
  // The indexes must be a valid sorted list of weights of the layout.
  if (classes < 0 || variables < 0 || (variables == 0 && !indexes.empty())) throw srzb::serialization_error();
  for (long k = 0; k < indexes.size(); ++k) {
    // The division is reached with variables above zero, and comparing the quotient avoids the
    // product classes * variables, which could overflow. With 2 classes of 3 variables, index 5
    // passes and 6 fails.
    bool in_range = indexes[k] >= 0 && indexes[k] / variables < classes;
    if (!in_range || (k > 0 && indexes[k] <= indexes[k - 1])) throw srzb::serialization_error();
  }
  // Built aside, so that input rejected above leaves the target unchanged.
  active_variable_indexer fresh(classes, variables, indexes);
  indexer = std::move(fresh);
  return source;
}

srzb::writer& operator&(srzb::writer& sink, active_variable_indexer const* const& indexer) { return sink & *indexer; }

srzb::reader& operator&(srzb::reader& source, active_variable_indexer const*& indexer) {
  auto created = std::make_shared<active_variable_indexer>();
  source & *created;
  // The raw pointer is taken before created is moved from; the context's shared pointer then keeps
  // the indexer alive, and the caller must not delete it.
  indexer = created.get();
  source.context().store(std::any(std::shared_ptr<active_variable_indexer const>(std::move(created))));
  return source;
}

} // namespace telka::glma
