#pragma once

// A kernel bound by its arithmetic is compiled twice, for the AVX2 units and
// for every x86-64 processor, and the loader binds the clone the processor
// can run: the same operations in the same order either way. A wide kernel,
// whose vectors of eight fill an AVX-512 register, is compiled for those
// units too. Built with the CMake option VORN_DEFAULT_CLONES such a kernel is
// compiled for every x86-64 processor only, so that the tests of a machine
// with the wider units run the code that the processors without them run.
#if defined(VORN_DEFAULT_CLONES)
#define VORN_DISPATCHED_KERNEL
#define VORN_DISPATCHED_WIDE_KERNEL
#else
#define VORN_DISPATCHED_KERNEL __attribute__((target_clones("avx2", "default")))
#define VORN_DISPATCHED_WIDE_KERNEL __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
