#pragma once

#include <cstddef>
#include <memory_resource>

namespace telka {

// A memory resource for the few arrays of a computation that are as large
// as its input and are freed and made again, a little larger or smaller,
// many times over (one per region of a walk). Its blocks are mapped from the
// kernel, as mapped_memory_resource's are, but a freed block is kept and
// given to the next request that fits in it: the first write to a page the
// process has not written yet costs many times the write itself, and an
// array made anew for every region would pay it for every page every time.
//
// A block is mapped twice as large as asked (the slack is not written until
// an array needs it, so it takes no memory until then), so that an array
// growing a little from one region to the next reuses its block, and one
// growing from nothing to p' rows is mapped anew only log2 p' times. At
// most two freed blocks are kept; a request that none of them fits unmaps
// the largest kept one (the block it outgrew) first. A kept block more than
// twice as large as a request has its tail beyond twice the request
// unmapped when it is given out, so that the resident memory follows the
// arrays' sizes down as well as up. Every block goes back to the
// system when the resource is destroyed; its blocks must be freed before.
// Not thread-safe: one computation owns it.
class recycling_mapped_resource final : public std::pmr::memory_resource {
public:
  recycling_mapped_resource() = default;
  recycling_mapped_resource(recycling_mapped_resource const&) = delete;
  recycling_mapped_resource& operator=(recycling_mapped_resource const&) = delete;
  ~recycling_mapped_resource() override;

private:
  struct block {
    void* address = nullptr;
    std::size_t length = 0;  // mapped bytes, whole pages
  };
  static constexpr int kept_capacity = 2;
  static constexpr int live_capacity = 8;

  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* address, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(std::pmr::memory_resource const& other) const noexcept override { return this == &other; }

  // Freed blocks, waiting for a request.
  block kept_[kept_capacity];
  int kept_count_ = 0;
  // Blocks given out: their mapped lengths, which the sizes the callers free
  // them with do not tell.
  block live_[live_capacity];
  int live_count_ = 0;
};

} // namespace telka
