/*
 * Checks the mapper that gives each weight either a hyperparameter or a fixed value. A projection
 * list is validated, grouped by hyperparameter index and by fixed value, and then used by map to
 * expand theta into one number per weight. The archive stores just the projection list, so reading
 * has to rebuild the groups and repeat the validation.
 */
#include "model/space/variable_mapper.hpp"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "n_array/n_array.hpp"
#include "serialization/binary/buffer_reader.hpp"
#include "serialization/binary/context.hpp"
#include "serialization/binary/variant_codec.hpp"
#include "serialization/binary/write_buffer.hpp"

namespace telka::mdlspc {
namespace {

using mapper = variable_mapper;
using projection = mapper::projection;

projection variable(long r) { return mapper::variable_projection{r}; }
projection fixed(double v) { return mapper::fixed_projection{v}; }

std::vector<long> indexes(n_array_view<long const, 1> v) { return {v.begin(), v.end()}; }

TEST(variable_mapper, groups_weights_by_hyperparameter_and_fixed_value) {
  // Weights 0 and 3 share hyperparameter 1, weight 1 uses hyperparameter 0, and weight 2 is fixed.
  // The hyperparameters appear out of order, so the groups must follow the index and not the first
  // appearance.
  std::vector<projection> list{variable(1), variable(0), fixed(2.5), variable(1)};
  mapper m(list);
  EXPECT_EQ(m.num_weights(), 4);
  EXPECT_EQ(m.num_fixed(), 1);
  EXPECT_EQ(m.num_hyperparameters(), 2);
  EXPECT_EQ(indexes(m.range_indexes(0)), (std::vector<long>{1}));
  EXPECT_EQ(indexes(m.range_indexes(1)), (std::vector<long>{0, 3}));
  ASSERT_EQ(m.fixed_groups().size(), 1u);
  EXPECT_EQ(m.fixed_groups()[0].first, 2.5);
  EXPECT_EQ(m.fixed_groups()[0].second, (std::vector<long>{2}));
  n_array<double, 1> theta{0.75, -3.0};
  n_array<double, 1> out(4);
  m.map(theta.cview(), out.view());
  EXPECT_EQ(out[0], -3.0);
  EXPECT_EQ(out[1], 0.75);
  EXPECT_EQ(out[2], 2.5);
  EXPECT_EQ(out[3], -3.0);
  // The result is a weight that uses the given hyperparameter, here the first of its group: {0, 3}
  // gives 0. An index past the last hyperparameter gives -1.
  EXPECT_EQ(get_domain_index_of(m, 0), 1);
  EXPECT_EQ(get_domain_index_of(m, 1), 0);
  EXPECT_EQ(get_domain_index_of(m, 2), -1);
}

TEST(variable_mapper, fixed_groups_are_ordered_by_value) {
  // 0.0 and -0.0 compare equal, so weights 4 and 5 share one group. Five fixed weights thus form
  // three groups, in the order -2.0, 0.0, 1.0.
  std::vector<projection> list{fixed(1.0), fixed(-2.0), variable(0), fixed(1.0), fixed(0.0), fixed(-0.0)};
  mapper m(list);
  EXPECT_EQ(m.num_fixed(), 5);
  ASSERT_EQ(m.fixed_groups().size(), 3u);
  EXPECT_EQ(m.fixed_groups()[0].first, -2.0);
  EXPECT_EQ(m.fixed_groups()[1].second, (std::vector<long>{4, 5}));
  EXPECT_EQ(m.fixed_groups()[2].second, (std::vector<long>{0, 3}));
}

TEST(variable_mapper, hyperparameter_indexes_must_be_exactly_zero_to_k_minus_one) {
  // The lists have a gap at 1, a negative index, a start above 0, and a NaN. The last one has a
  // valid index, but NaN equals nothing and has no place in an order by value.
  std::vector<std::vector<projection>> invalid{
      {variable(0), variable(2)},
      {variable(-1)},
      {variable(1)},
      {variable(0), fixed(std::nan(""))},
  };
  for (auto const& list : invalid) {
    EXPECT_THROW(mapper{list}, invalid_variable_mapping);
  }
  try {
    mapper{invalid[0]};
  } catch (std::exception const& e) {
    EXPECT_STREQ(e.what(), "invalid_variable_mapping");
  }
}

TEST(variable_mapper, fixed_projections_only_have_no_hyperparameters) {
  std::vector<projection> list{fixed(0.5), fixed(0.0)};
  mapper m(list);
  EXPECT_EQ(m.num_hyperparameters(), 0);
  // map accepts an empty theta and still writes the fixed values.
  n_array<double, 1> theta(shape<1>{0});
  n_array<double, 1> out(2);
  m.map(theta.cview(), out.view());
  EXPECT_EQ(out[0], 0.5);
  EXPECT_EQ(out[1], 0.0);
}

TEST(variable_mapper, empty_mapper_has_nothing) {
  mapper m;
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.num_weights(), 0);
  EXPECT_EQ(m.num_hyperparameters(), 0);
  EXPECT_TRUE(m.fixed_groups().empty());
}

TEST(variable_mapper, copies_and_moves_keep_every_member) {
  std::vector<projection> list{variable(0), fixed(1.5), variable(1)};
  mapper m(list);
  mapper copy = m;
  EXPECT_EQ(copy, m);
  mapper moved = std::move(copy);
  // The comparison uses m because copy has been moved from.
  EXPECT_EQ(moved, m);
}

std::vector<std::byte> archive(mapper const& m) {
  std::vector<std::byte> out;
  srzb::write_buffer(out, m);
  return out;
}

TEST(variable_mapper, archive_is_the_projection_list) {
  std::vector<projection> list{variable(1), fixed(2.5), variable(0)};
  auto bytes = archive(mapper(list));
  // The list takes 8 bytes for its length and 9 per projection: 1 for the alternative index and 8
  // for the payload, 35 in all.
  ASSERT_EQ(bytes.size(), 8u + 3 * 9);
  // Integers are little-endian. Index 0 marks a variable projection and 1 a fixed one, so
  // reordering the variant's alternatives would change the format.
  std::vector<unsigned char> expected = {3, 0, 0, 0, 0, 0, 0, 0,  //
                                         0, 1, 0, 0, 0, 0, 0, 0, 0,  //
                                         1, 0, 0, 0, 0, 0, 0, 4, 0x40,  // 2.5
                                         0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(expected.size(), bytes.size());
  EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), bytes.size()), 0);
}

TEST(variable_mapper, archive_round_trip_gives_an_equal_mapper) {
  std::vector<projection> list{variable(1), variable(0), fixed(2.5), variable(1), fixed(0.0)};
  mapper written(list);
  auto bytes = archive(written);
  srzb::context context;
  srzb::buffer_reader source(bytes, &context);
  // The target's old members are all replaced.
  std::vector<projection> other{fixed(9.0)};
  mapper read(other);
  source & read;
  EXPECT_EQ(read, written);
  // The reader must stop exactly at the end, or data following a mapper would be misread.
  EXPECT_EQ(source.remaining(), 0u);
}

TEST(variable_mapper, reading_an_invalid_list_throws) {
  std::vector<projection> list{variable(0), variable(2)};
  std::vector<std::byte> bytes;
  // Encode the projections themselves: the mapper constructor would refuse them.
  srzb::write_buffer(bytes, list);
  srzb::context context;
  srzb::buffer_reader source(bytes, &context);
  mapper read;
  // Reading applies the same rule as the constructor: indexes 0 and 2 leave a gap at 1.
  EXPECT_THROW(source & read, invalid_variable_mapping);
  // An unknown alternative index is a malformed archive.
  std::vector<std::byte> bad(bytes.begin(), bytes.begin() + 9);
  // Byte 8 follows the 8-byte length and is the first alternative index. Only 0 and 1 exist.
  bad[8] = std::byte{2};
  bad.resize(17);
  srzb::buffer_reader bad_source(bad, &context);
  EXPECT_THROW(bad_source & read, srzb::serialization_error);
}

} // namespace
} // namespace telka::mdlspc
