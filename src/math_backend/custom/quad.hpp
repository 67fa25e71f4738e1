#pragma once

// Four doubles side by side, the vector type of the custom kernels: added,
// multiplied and divided lane by lane, one register of a 256-bit vector unit
// (two of a 128-bit one). Kernels move it to and from memory with memcpy,
// which makes no assumption on alignment.
namespace telka::mbkcst {

using quad = double __attribute__((vector_size(4 * sizeof(double))));

// Eight doubles side by side, the vector of the wide kernels: one register
// of a 512-bit unit, two of a 256-bit one.
using octet = double __attribute__((vector_size(8 * sizeof(double))));

} // namespace telka::mbkcst
