#pragma once

// A kernel bound by its arithmetic is compiled twice, for the AVX2 units and
// for every x86-64 processor, and the loader binds the clone the processor
// can run: the same operations in the same order either way. Built with the
// CMake option VORN_DEFAULT_CLONES such a kernel is compiled for every x86-64
// processor only, so that the tests of a machine with AVX2 run the code that
// the processors without it run.
#if defined(VORN_DEFAULT_CLONES)
#define VORN_DISPATCHED_KERNEL
#else
#define VORN_DISPATCHED_KERNEL __attribute__((target_clones("avx2", "default")))
#endif
