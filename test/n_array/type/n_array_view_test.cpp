/*
 * Exercises non-owning array views over small column-major buffers: addressing, strides, slicing,
 * symmetric reads, conversions and assignment. Most tests take views of a matrix whose values
 * spell out their own indices, so a wrong offset shows up as a recognisably wrong number. Static
 * assertions fix which slices stay contiguous views, which become strided subviews and which
 * conversions must not compile. The views point into arrays local to each test, so writes through
 * one view are visible through the others, and the storage has to outlive them.
 */
#include "n_array/type/n_array_view.hpp"

#include <type_traits>

#include <gtest/gtest.h>

#include "n_array/type/n_array.hpp"

namespace telka {
namespace {

// A 4 x 3 matrix whose element (i, j) holds 10 i + j.
struct fixture {
  // Stored column after column: (i, j) sits at i + 4 j, so (2, 1) is data[6] and holds 21.
  double data[12];
  fixture() {
    for (long j = 0; j < 3; ++j)
      for (long i = 0; i < 4; ++i) data[i + 4 * j] = 10.0 * i + j;
  }
  // The view points into this object, so the fixture must be a named local that lives as long as
  // the views taken from it.
  n_array_view<double, 2> view() { return {data, 4, 3}; }
};

TEST(n_array_view, views_are_small_values) {
  // The sizes match a pointer plus one long per extent, and for a subview one more long per
  // stride: 1 + 2 + 2 = 5 and 1 + 3 + 3 = 7. This holds only where a pointer is as wide as a long.
  static_assert(sizeof(n_array_view<double, 1>) == 2 * sizeof(long));
  static_assert(sizeof(n_array_view<double, 2>) == 3 * sizeof(long));
  static_assert(sizeof(n_array_subview<double, 2>) == 5 * sizeof(long));
  static_assert(sizeof(n_array_subview<double, 3>) == 7 * sizeof(long));
  static_assert(std::is_trivially_copyable_v<n_array_view<double, 2>>);
  static_assert(std::is_trivially_copyable_v<n_array_subview<double, 2>>);
}

TEST(n_array_view, strides_and_the_leading_dimension) {
  fixture f;
  auto v = f.view();
  EXPECT_EQ(v.stride(0), 1);
  EXPECT_EQ(v.stride(1), 4);
  EXPECT_EQ(v.leading_dimension(), 4);
  EXPECT_EQ(v(3, 2), 32.0);
  // With zero rows the leading dimension is reported as 1, not 0, because BLAS-style routines
  // require at least max(1, rows).
  n_array_view<double, 2> no_rows(f.data, 0, 3);
  EXPECT_EQ(no_rows.leading_dimension(), 1);
  n_array_view<double, 3> cube(f.data, 2, 3, 2);
  EXPECT_EQ(cube.stride(2), 6);
  // Worked out, 1 + 2 * (2 + 3) = 11, the last of the twelve elements.
  EXPECT_EQ(&cube(1, 2, 1), f.data + 1 + 2 * (2 + 3 * 1));
}

TEST(n_array_view, slices_of_a_contiguous_matrix) {
  fixture f;
  auto v = f.view();
  // A column is contiguous, so it stays a plain view: column 1 starts at data[4], and c(2) is
  // data[6].
  auto c = v.column(1);
  static_assert(std::is_same_v<decltype(c), n_array_view<double, 1>>);
  EXPECT_EQ(c.extent(), 4);
  EXPECT_EQ(c(2), 21.0);
  // Neighbours in a row lie four elements apart, which a plain view cannot express, so the result
  // type is a subview with its own stride.
  auto r = v.row(2);
  static_assert(std::is_same_v<decltype(r), n_array_subview<double, 1>>);
  EXPECT_EQ(r.extent(), 3);
  EXPECT_EQ(r.stride(0), 4);
  EXPECT_EQ(r(1), 21.0);
  auto cs = v.columns(1, 2);
  EXPECT_EQ(cs.extents(), (shape<2>{4, 2}));
  EXPECT_EQ(cs(3, 1), 32.0);
  // The arguments are the starting row and column, then the extents. The block starts at data[5]
  // and keeps the parent's column stride of 4, not its own row count of 2.
  auto b = v.block(1, 1, 2, 2);
  EXPECT_EQ(b.extents(), (shape<2>{2, 2}));
  EXPECT_EQ(b.strides(), (shape<2>{1, 4}));
  EXPECT_EQ(b.leading_dimension(), 4);
  EXPECT_EQ(b(0, 0), 11.0);
  EXPECT_EQ(b(1, 1), 22.0);
  // The leading 2 x 2 block also keeps stride 4, so l(1, 0) is still data[1].
  auto l = v.leading(2);
  EXPECT_EQ(l(1, 0), 10.0);
  EXPECT_EQ(l.stride(1), 4);
  // Flattening follows storage order: entry 5 is (1, 1), and the segment starting at 4 begins with
  // column 1, whose first value is 1.
  auto flat = v.flat();
  EXPECT_EQ(flat.extent(), 12);
  EXPECT_EQ(flat(5), 11.0);
  auto seg = flat.segment(4, 3);
  EXPECT_EQ(seg(0), 1.0);
  EXPECT_EQ(seg.extent(), 3);
  EXPECT_EQ(flat.head(2)(1), 10.0);
}

TEST(n_array_view, slices_of_a_subview) {
  fixture f;
  // Dropping the first row makes b(i, j) equal to 10 (i + 1) + j, so its last element is 32.
  auto b = f.view().block(1, 0, 3, 3);
  auto c = b.column(2);
  // The elements of this column are adjacent, but the type is chosen at compile time from the
  // source, so a subview yields a subview.
  static_assert(std::is_same_v<decltype(c), n_array_subview<double, 1>>);
  EXPECT_EQ(c(0), 12.0);
  EXPECT_EQ(c(2), 32.0);
  auto r = b.row(1);
  EXPECT_EQ(r(2), 22.0);
  EXPECT_EQ(r.stride(0), 4);
  // Offsets add up: (1, 1) within b is (2, 1) in the fixture, hence 21.
  auto bb = b.block(1, 1, 2, 2);
  EXPECT_EQ(bb(0, 0), 21.0);
  EXPECT_EQ(bb(1, 1), 32.0);
  auto cs = b.columns(1, 2);
  EXPECT_EQ(cs(0, 0), 11.0);
  EXPECT_EQ(b.leading(2)(1, 1), 21.0);
  // Row 1 of b holds 20, 21, 22 at stride 4. A segment has to carry that stride along, or it would
  // walk down a column instead.
  auto seg = r.segment(1, 2);
  EXPECT_EQ(seg(0), 21.0);
  EXPECT_EQ(seg(1), 22.0);
  EXPECT_EQ(r.head(1)(0), 20.0);
}

TEST(n_array_view, a_3d_slice_is_the_matrix_at_the_last_index) {
  double data[12];
  for (int k = 0; k < 12; ++k) data[k] = k;
  n_array_view<double, 3> cube(data, 2, 3, 2);
  // Each element holds its own position, so the slice must start at 6: m(1, 2) is 1 + 2 * 2 + 6 =
  // 11.
  auto m = cube.slice(1);
  EXPECT_EQ(m.extents(), (shape<2>{2, 3}));
  EXPECT_EQ(m(1, 2), cube(1, 2, 1));
}

TEST(n_array_view, symmetric_views_read_the_lower_triangle) {
  // The columns are (1, 2, 3), (-1, 5, 6) and (-1, -1, 9). The -1 entries fill the strict upper
  // triangle, so reading one would show that the index was not mirrored.
  double data[9] = {1, 2, 3, -1, 5, 6, -1, -1, 9};
  n_array_view<double, 2, linb::symmetric_structure> s(data, 3, 3);
  EXPECT_EQ(s(0, 1), 2.0);
  EXPECT_EQ(s(1, 0), 2.0);
  EXPECT_EQ(s(0, 2), 3.0);
  EXPECT_EQ(s(1, 2), 6.0);
  // A leading block keeps the structure.
  auto l = s.leading(2);
  static_assert(std::is_same_v<decltype(l)::structure, linb::symmetric_structure>);
  EXPECT_EQ(l(0, 1), 2.0);
  // Under the general structure the raw storage shows.
  EXPECT_EQ(s.as<narb::general_structure>()(0, 1), -1.0);
  // Converting to a subview has to carry the structure along; otherwise reads above the diagonal
  // would return the -1 filler.
  n_array_subview<double, 2, linb::symmetric_structure> sub = s;
  EXPECT_EQ(sub(1, 2), 6.0);
}

TEST(n_array_view, conversions_to_const_and_to_subviews) {
  fixture f;
  n_array_view<double, 2> v = f.view();
  n_array_view<double const, 2> cv = v;
  n_array_subview<double, 2> sv = v;
  // One conversion adds both const and explicit strides, with no intermediate view to spell out.
  n_array_subview<double const, 2> csv = v;
  n_array_subview<double const, 2> csv2 = sv;
  EXPECT_EQ(cv(1, 1), 11.0);
  EXPECT_EQ(sv.strides(), (shape<2>{1, 4}));
  EXPECT_EQ(csv(3, 2), 32.0);
  EXPECT_EQ(csv2(3, 2), 32.0);
  // The reverse conversions must stay impossible: two would drop const, and the last would discard
  // strides that a contiguous view cannot hold.
  static_assert(!std::is_convertible_v<n_array_view<double const, 2>, n_array_view<double, 2>>);
  static_assert(!std::is_convertible_v<n_array_subview<double const, 2>, n_array_subview<double, 2>>);
  static_assert(!std::is_convertible_v<n_array_subview<double, 2>, n_array_view<double, 2>>);
}

TEST(n_array_view, owners_convert_to_views_and_subviews) {
  n_array<double, 2> m({2, 2}, 3.0);
  n_array_view<double, 2> v = m;
  n_array_subview<double, 2> sv = m;
  n_array<double, 2> const& cm = m;
  n_array_view<double const, 2> cv = cm;
  n_array_subview<double const, 2> csv = cm;
  // Written through one view and read through the other, which shows that both alias the owner's
  // storage.
  v(0, 0) = 1.0;
  EXPECT_EQ(sv(0, 0), 1.0);
  EXPECT_EQ(cv.data(), m.data());
  EXPECT_EQ(csv.stride(1), 2);
  static_assert(std::is_same_v<decltype(cm.view()), n_array_view<double const, 2>>);
}

TEST(n_array_view, assigning_a_view_of_the_same_type_rebinds_it) {
  double a[2] = {1, 2}, b[2] = {3, 4};
  n_array_view<double, 1> va(a, 2), vb(b, 2);
  // Assignment moves the pointer only, so a keeps its values; the copy through assign() below
  // writes into a instead.
  va = vb;
  EXPECT_EQ(va.data(), b);
  EXPECT_EQ(a[0], 1.0);
  // assign() copies the elements instead.
  n_array_view<double, 1> vc(a, 2);
  vc.assign(vb);
  EXPECT_EQ(a[1], 4.0);
  EXPECT_EQ(vc.data(), a);
}

TEST(n_array_view, a_view_of_constant_elements_rebinds_to_any_view_it_converts_from) {
  double a[2] = {1, 2}, b[2] = {3, 4};
  n_array_view<double const, 1> cv(a, 2);
  n_array_view<double, 1> vb(b, 2);
  // The right side has another type, so it is converted first and then rebound. Copying elements
  // is impossible here because they are const.
  cv = vb;
  EXPECT_EQ(cv.data(), b);
  EXPECT_EQ(a[0], 1.0);
  n_array<double, 2, linb::symmetric_structure> s({2, 2}, 0.0);
  n_array_view<double const, 2, linb::symmetric_structure> cs;
  cs = s.view();
  EXPECT_EQ(cs.data(), s.data());
  n_array_subview<double const, 2> csv;
  // The target has the general structure, so the symmetric owner is first viewed as general; const
  // and strides are added by the assignment.
  csv = s.as<narb::general_structure>();
  EXPECT_EQ(csv.data(), s.data());
  EXPECT_EQ(csv.stride(1), 2);
}

TEST(n_array_ref, is_a_reference_to_another_arrays_storage) {
  n_array<long, 1> a{1, 2, 3};
  // Equal data pointers show that a reference to const elements binds to the mutable owner without
  // copying.
  n_array_ref<long const, 1> r = a;
  EXPECT_EQ(r.data(), a.data());
  EXPECT_EQ(r.extent(), 3);
}

} // namespace
} // namespace telka
