#pragma once

#include <cstdint>

#include "base/function/function_ref.hpp"

namespace telka::mbk {

// Threads pay for themselves only on large calls on cores that are free:
// on a loaded machine a call waits at every step for workers that are not
// running. So a call of at least `threaded_call_flops` floating-point
// operations may use as many threads as the library started with, but no more
// than there are cores that no other task wants at that moment.
//
// A result must not depend on that count, and the library's own threads
// change the arithmetic of its routines (a product's blocking over its inner
// dimension, a factorization's block sizes, a matrix-vector product's partial
// sums, and on some kernel families even the symmetric rank updates). So the
// library always runs on one thread; a large product or update is cut into
// pieces fixed by its extents, each computed whole by one call on one thread,
// and the free cores take whole pieces (run_pieces).
inline constexpr double threaded_call_flops = 1e8;

// The thread count the library started with (its own default, or what the
// environment asked for), read before the library is set to one thread; the
// most threads run_pieces uses.
int library_thread_count() noexcept;

// What the choice reads from the machine at one moment.
struct machine_load {
  long cpus = 1;           // cores this process may run on
  long runnable_tasks = 1; // tasks running or waiting for a core, this one included
};

// The thread count for a call of `flops` operations: 1 below the threshold;
// from it on the free cores (cores less the other runnable tasks), at least 1
// and at most `library_threads`.
int choose_thread_count(double flops, machine_load const& load, int library_threads) noexcept;

// The same for the machine as it is now.
int thread_count_for(double flops) noexcept;

// Calls piece(i) for every i in [0, pieces), on up to thread_count_for(flops)
// threads, the calling one among them, the library on one thread in each;
// each piece runs whole on one thread, so that the results depend on how the
// caller cut the work and never on how many threads took part. The pieces
// must write disjoint memory and must not throw.
void run_pieces(long pieces, double flops, basf::function_ref<void(long)> piece);

// Product of extents as a double, so that large extents cannot wrap.
constexpr double flop_count(std::int64_t a, std::int64_t b, std::int64_t c = 1, double factor = 1.0) noexcept {
  return factor * static_cast<double>(a) * static_cast<double>(b) * static_cast<double>(c);
}

} // namespace telka::mbk
