#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>

#include <gtest/gtest.h>

namespace telka::testkit {

// A memory resource over new/delete that counts its traffic and checks that
// every block is returned with the size and alignment it was taken with.
// A twin made with equal_to compares equal without being the same object:
// the two share their blocks, so either may return what the other handed out.
class counting_resource final : public std::pmr::memory_resource {
  struct block {
    std::size_t size, alignment;
  };
  using block_map = std::map<void const*, block>;

public:
  struct equal_to_t {};
  static constexpr equal_to_t equal_to{};

  counting_resource() : blocks_(std::make_shared<block_map>()) {}
  counting_resource(equal_to_t, counting_resource const& twin) : blocks_(twin.blocks_) {}
  counting_resource(counting_resource const&) = delete;
  ~counting_resource() override {
    if (blocks_.use_count() == 1) {
      EXPECT_TRUE(blocks_->empty()) << blocks_->size() << " blocks leaked";
    }
  }

  long allocations = 0;
  long deallocations = 0;
  std::size_t last_size = 0;
  std::size_t last_alignment = 0;

  long live_blocks() const { return static_cast<long>(blocks_->size()); }
  bool owns(void const* p) const { return blocks_->count(p) != 0; }

private:
  void* do_allocate(std::size_t size, std::size_t alignment) override {
    void* p = std::pmr::new_delete_resource()->allocate(size, alignment);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u);
    (*blocks_)[p] = {size, alignment};
    ++allocations;
    last_size = size;
    last_alignment = alignment;
    return p;
  }
  void do_deallocate(void* p, std::size_t size, std::size_t alignment) override {
    auto it = blocks_->find(p);
    EXPECT_NE(it, blocks_->end()) << "deallocating a block this resource did not hand out";
    if (it != blocks_->end()) {
      EXPECT_EQ(it->second.size, size);
      EXPECT_EQ(it->second.alignment, alignment);
      blocks_->erase(it);
    }
    ++deallocations;
    std::pmr::new_delete_resource()->deallocate(p, size, alignment);
  }
  bool do_is_equal(std::pmr::memory_resource const& other) const noexcept override {
    if (&other == this) return true;
    auto const* c = dynamic_cast<counting_resource const*>(&other);
    return c != nullptr && c->blocks_ == blocks_;
  }

  std::shared_ptr<block_map> blocks_;
};

} // namespace telka::testkit
