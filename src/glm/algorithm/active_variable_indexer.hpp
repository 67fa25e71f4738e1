#pragma once

#include <cstddef>
#include <memory_resource>
#include <vector>

#include "n_array/type/n_array.hpp"
#include "n_array/type/packed_matrix_view.hpp"

namespace telka::srzb {
class writer;
class reader;
} // namespace telka::srzb

// Weight layout of the generalized linear models: D classes of p' variables,
// weight k p' + f being variable f of class k. A sparse model works on a
// sorted list of active global weight indexes; the indexers below describe
// how that list splits into classes and how the variables of two classes
// relate.
namespace telka::glma {

using index_vector_view = n_array_view<long const, 1>;

// out[k] = index_k mod p'.
void compute_active_feature_index_vector(long class_variable_count, index_vector_view active_indexes,
                                         n_array_view<long, 1> out);
// out[k] = ordinal of the class of index_k among the distinct classes, in
// order of appearance; returns the number of distinct classes. The indexes
// must be sorted.
long compute_active_class_index_vector(long class_variable_count, index_vector_view active_indexes,
                                       n_array_view<long, 1> out);
// Writes the distinct classes index_k / p' in order of appearance.
void compute_active_class_set(long class_variable_count, index_vector_view active_indexes,
                              n_array_view<long, 1> out);
// The number of times the class grows along the list (the first class counts).
long count_active_classes(long class_variable_count, index_vector_view active_indexes);
// Column j of out (2 x c) receives [begin, end) of the j-th class run.
void partition_index_vector(n_array_view<long, 2> out, long class_variable_count, index_vector_view active_indexes);

// Relates the sorted active variable lists F1 and F2 of two classes.
struct interclass_variable_indexer {
  interclass_variable_indexer(index_vector_view first, index_vector_view second,
                              std::pmr::polymorphic_allocator<std::byte> allocator = {});

  // F1 ∩ F2 in increasing order.
  index_vector_view shared_index_vector() const { return {index_vector.data(), shared_count}; }
  // F1 \ F2 in increasing order.
  index_vector_view unique1_index_vector() const {
    return {index_vector.data() + shared_count, index_vector.size() - shared_count};
  }

  long shared_count;
  // F1 ∩ F2 followed by F1 \ F2.
  n_array<long, 1> index_vector;
  // F2 \ F1.
  n_array<long, 1> unique2_index_vector;
  // position1_vector[slot] is the position in F1 of index_vector[slot].
  n_array<long, 1> position1_vector;
  // position2_vector[slot] is the position in F2 of the slot's variable, the
  // slots being the shared variables followed by F2 \ F1.
  n_array<long, 1> position2_vector;
};

// The classes of a sorted list of active global weight indexes. The index
// list is not owned: its storage must outlive the indexer.
struct active_variable_indexer {
  active_variable_indexer(std::pmr::polymorphic_allocator<std::byte> allocator = {});
  active_variable_indexer(long class_count, long class_variable_count, index_vector_view active_indexes,
                          std::pmr::polymorphic_allocator<std::byte> allocator = {});

  long num_active_classes() const { return active_class_count; }
  // The number of active indexes of active class i.
  long num_active_indexes(long i) const { return class_index_count_vector[i]; }
  // The variables of active class i.
  index_vector_view active_feature_index_vector(long i) const {
    return {feature_index_vector.data() + class_partition_matrix(0, i), class_index_count_vector[i]};
  }
  // The indexer of active classes i < j: pairs in row order (0,1), (0,2), ...,
  // (1,2), ..., the strict packed order of entry (j, i).
  interclass_variable_indexer const& interclass_indexer(long i, long j) const {
    return interclass_indexers[lint::strict_packed_index(active_class_count, j, i)];
  }

  long class_count;
  long class_variable_count;
  long active_class_count;
  index_vector_view active_index_vector;
  n_array<long, 1> feature_index_vector;
  n_array<long, 2> class_partition_matrix;
  n_array<long, 1> class_index_count_vector;
  // One per pair i < j of active classes, in row order (0,1), (0,2), ..., (1,2), ...
  std::pmr::vector<interclass_variable_indexer> interclass_indexers;
};

// Archive: i64 D, i64 p', then the active index vector.
srzb::writer& operator&(srzb::writer& sink, active_variable_indexer const& indexer);
// Reads the three items, the index vector kept alive by the reader's context,
// and replaces the target by a new indexer on the default memory resource.
srzb::reader& operator&(srzb::reader& source, active_variable_indexer& indexer);

// Indexer pointers inside archived records (never null): the indexer in
// place; reading creates a new indexer owned by the reader's context.
srzb::writer& operator&(srzb::writer& sink, active_variable_indexer const* const& indexer);
srzb::reader& operator&(srzb::reader& source, active_variable_indexer const*& indexer);

} // namespace telka::glma
