/*
 * Checks how a sorted list of flat coefficient indexes is split by class, and how the variable
 * lists of two classes are matched. A flat index is class * variables per class + variable, and
 * classes without an entry are skipped, so results are numbered by active class. Each pair of
 * active classes gets an indexer that puts shared variables in the first slots and those of one
 * class after them, with position vectors leading back to the original lists. The last tests cover
 * the archive, which holds the defining inputs and must refuse an unordered list.
 */
#include "glm/algorithm/active_variable_indexer.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "serialization/binary/buffer_reader.hpp"
#include "serialization/binary/buffer_writer.hpp"
#include "serialization/binary/context.hpp"
#include "serialization/binary/counting_writer.hpp"
#include "serialization/binary/n_array_codec.hpp"
#include "serialization/binary/scalar_codec.hpp"
#include "serialization/binary/serialization_error.hpp"

namespace telka::glma {
namespace {

// Copies into a std::vector so that EXPECT_EQ can compare whole lists and print them on failure.
std::vector<long> to_vector(index_vector_view v) { return std::vector<long>(v.begin(), v.end()); }
std::vector<long> to_vector(n_array<long, 1> const& v) { return std::vector<long>(v.begin(), v.end()); }

TEST(active_variable_indexer, two_classes_with_one_shared_variable) {
  // With 4 variables per class, 5 = 1 * 4 + 1 and 7 = 1 * 4 + 3, so class 0 holds {0, 1} and class
  // 1 holds {1, 3}.
  n_array<long, 1> indexes{0, 1, 5, 7};
  active_variable_indexer indexer(2, 4, indexes.cview());
  EXPECT_EQ(indexer.num_active_classes(), 2);
  EXPECT_EQ(to_vector(indexer.feature_index_vector), (std::vector<long>{0, 1, 1, 3}));
  // Column k holds the begin and end of class k in the feature list, end exclusive: [0, 2) and [2,
  // 4).
  EXPECT_EQ(indexer.class_partition_matrix(0, 0), 0);
  EXPECT_EQ(indexer.class_partition_matrix(1, 0), 2);
  EXPECT_EQ(indexer.class_partition_matrix(0, 1), 2);
  EXPECT_EQ(indexer.class_partition_matrix(1, 1), 4);
  EXPECT_EQ(indexer.num_active_indexes(0), 2);
  EXPECT_EQ(indexer.num_active_indexes(1), 2);
  EXPECT_EQ(to_vector(indexer.active_feature_index_vector(1)), (std::vector<long>{1, 3}));
  ASSERT_EQ(indexer.interclass_indexers.size(), 1u);
  auto const& pair = indexer.interclass_indexer(0, 1);
  EXPECT_EQ(pair.shared_count, 1);
  EXPECT_EQ(to_vector(pair.shared_index_vector()), (std::vector<long>{1}));
  EXPECT_EQ(to_vector(pair.unique1_index_vector()), (std::vector<long>{0}));
  EXPECT_EQ(to_vector(pair.unique2_index_vector), (std::vector<long>{3}));
  // Slot 0 is the shared variable 1, found at position 1 of {0, 1} and position 0 of {1, 3}; slot
  // 1 is each class's own variable.
  EXPECT_EQ(to_vector(pair.position1_vector), (std::vector<long>{1, 0}));
  EXPECT_EQ(to_vector(pair.position2_vector), (std::vector<long>{0, 1}));
}

TEST(interclass_variable_indexer, positions_map_slots_to_list_positions) {
  // The second list lies wholly inside the first, so nothing is left unique to it. Shared variable
  // 2 moves to slot 0 although it is last in f1, hence position 2 comes first.
  n_array<long, 1> f1{0, 1, 2}, f2{2};
  interclass_variable_indexer pair(f1.cview(), f2.cview());
  EXPECT_EQ(pair.shared_count, 1);
  EXPECT_EQ(to_vector(pair.index_vector), (std::vector<long>{2, 0, 1}));
  EXPECT_EQ(to_vector(pair.position1_vector), (std::vector<long>{2, 0, 1}));
  EXPECT_EQ(to_vector(pair.position2_vector), (std::vector<long>{0}));
  EXPECT_TRUE(pair.unique2_index_vector.empty());
}

TEST(interclass_variable_indexer, disjoint_and_interleaved_lists) {
  n_array<long, 1> f1{1, 4, 6, 9}, f2{0, 4, 5, 9, 11};
  interclass_variable_indexer pair(f1.cview(), f2.cview());
  // Variables 4 and 9 are shared; within the shared and the unique groups the ascending order of
  // the inputs is kept.
  EXPECT_EQ(pair.shared_count, 2);
  EXPECT_EQ(to_vector(pair.index_vector), (std::vector<long>{4, 9, 1, 6}));
  EXPECT_EQ(to_vector(pair.unique2_index_vector), (std::vector<long>{0, 5, 11}));
  // Every slot's position holds the slot's variable.
  std::vector<long> slots2 = {4, 9, 0, 5, 11};
  // Indexing a list through its position vector must give back the slot order. For f2 the
  // positions are {1, 3, 0, 2, 4}, which read 4, 9, 0, 5, 11.
  for (long s = 0; s < 4; ++s) EXPECT_EQ(f1[pair.position1_vector[s]], pair.index_vector[s]);
  for (long s = 0; s < 5; ++s) EXPECT_EQ(f2[pair.position2_vector[s]], slots2[s]);
}

TEST(active_class_functions, class_ordinals_and_set) {
  // With 4 variables per class, 2 and 3 fall in class 0 and 9 in class 2. Class 1 is empty, so
  // class 2 has ordinal 1, while the set keeps the true class numbers {0, 2}.
  n_array<long, 1> indexes{2, 3, 9};
  n_array<long, 1> ordinals(3), set(2);
  EXPECT_EQ(compute_active_class_index_vector(4, indexes.cview(), ordinals), 2);
  EXPECT_EQ(to_vector(ordinals), (std::vector<long>{0, 0, 1}));
  compute_active_class_set(4, indexes.cview(), set);
  EXPECT_EQ(to_vector(set), (std::vector<long>{0, 2}));
  EXPECT_EQ(count_active_classes(4, indexes.cview()), 2);
}

TEST(active_variable_indexer, empty_list_has_no_classes) {
  // No active class means no pairs either, and construction must cope with a list of extent 0.
  n_array<long, 1> indexes;
  active_variable_indexer indexer(3, 4, indexes.cview());
  EXPECT_EQ(indexer.num_active_classes(), 0);
  EXPECT_TRUE(indexer.interclass_indexers.empty());
  EXPECT_EQ(indexer.feature_index_vector.size(), 0);
}

TEST(active_variable_indexer, pair_lookup_follows_row_order) {
  // Four classes of three variables, class k holding variables {k, 2}.
  n_array<long, 1> indexes{0, 2, 4, 5, 8, 11};
  // Indexes 8 and 11 are both variable 2, of classes 2 and 3, so these two classes hold {2} alone
  // and their pair has no unique variables.
  active_variable_indexer indexer(4, 3, indexes.cview());
  ASSERT_EQ(indexer.num_active_classes(), 4);
  // Four active classes give 4 * 3 / 2 = 6 unordered pairs, stored once each with i < j.
  ASSERT_EQ(indexer.interclass_indexers.size(), 6u);
  for (long i = 0; i < 4; ++i) {
    for (long j = i + 1; j < 4; ++j) {
      auto const& pair = indexer.interclass_indexer(i, j);
      // Building the pair afresh from the two class lists gives a reference that does not depend
      // on where the indexer stores it.
      interclass_variable_indexer expected(indexer.active_feature_index_vector(i),
                                           indexer.active_feature_index_vector(j));
      EXPECT_EQ(to_vector(pair.index_vector), to_vector(expected.index_vector)) << i << "," << j;
      EXPECT_EQ(to_vector(pair.unique2_index_vector), to_vector(expected.unique2_index_vector)) << i << "," << j;
    }
  }
}

TEST(active_variable_indexer, archive_round_trip) {
  n_array<long, 1> indexes{1, 2, 6, 7, 8};
  active_variable_indexer written(3, 4, indexes.cview());
  srzb::counting_writer counter;
  counter & written;
  // Two scalars, the list's extent and five indexes make 64 bytes, which leaves no room for the
  // partition or the pair indexers; reading has to rebuild them.
  EXPECT_EQ(counter.count(), 8u + 8u + 8u + 5u * 8u);
  // The counting pass supplies the exact size of the fixed buffer that the writer then fills.
  std::vector<std::byte> bytes(counter.count());
  srzb::buffer_writer sink(bytes);
  sink & written;

  srzb::context context;
  srzb::buffer_reader source(bytes, &context);
  active_variable_indexer read;
  source & read;
  EXPECT_EQ(read.class_count, 3);
  EXPECT_EQ(read.class_variable_count, 4);
  EXPECT_EQ(to_vector(read.active_index_vector), to_vector(indexes));
  EXPECT_EQ(read.num_active_classes(), 3);
  EXPECT_EQ(to_vector(read.feature_index_vector), to_vector(written.feature_index_vector));
  EXPECT_EQ(read.interclass_indexers.size(), 3u);
}

TEST(active_variable_indexer, archive_rejects_unsorted_indexes) {
  // Both indexes are in range for 2 classes of 4 variables, so their order is the one thing wrong
  // with this archive.
  n_array<long, 1> indexes{3, 1};
  std::vector<std::byte> bytes(8 * 5);
  srzb::buffer_writer sink(bytes);
  std::int64_t d = 2, p = 4;
  // Written field by field in the indexer's archive layout, two scalars and then the list, 8 * 5
  // bytes in all, so no indexer has to be built from the unsorted list.
  sink & d & p & indexes;
  srzb::context context;
  srzb::buffer_reader source(bytes, &context);
  active_variable_indexer read;
  EXPECT_THROW(source & read, srzb::serialization_error);
}

} // namespace
} // namespace telka::glma
