#pragma once

namespace telka::mbkcst {

// The rows of a matrix cut into `parts` consecutive parts: part k holds rows
// offsets[k] to the next part's offset (or `rows`) less one.
struct part_layout {
  long parts;
  long const* offsets;
  long rows;
  long part_rows(long k) const { return (k + 1 < parts ? offsets[k + 1] : rows) - offsets[k]; }
};

// The packed products of the parts of sixteen (or four) observations from
// their interleaved columns: row r of part k of a is at ia[ld (o_k + r) + c]
// for lane c, o_k the part's offset, and likewise for b. For each part pair
// i <= j in pair order, with w_i and w_j rows, out[pair + c ldo] for lane c
// = sum over r of b_j[r] a_i[w_i - w_j + r], summed in the same order as the
// plain dot product of its observation.
void sixteen_lane_products(part_layout a, part_layout b, double const* ia, double const* ib, long ld, double* out,
                           long ldo);
void four_lane_products(part_layout a, part_layout b, double const* ia, double const* ib, long ld, double* out,
                        long ldo);

} // namespace telka::mbkcst
