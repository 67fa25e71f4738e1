#pragma once

#include <cstddef>
#include <memory_resource>
#include <new>

namespace telka {

// The per-thread bump buffer behind every scoped_allocator of the thread.
struct stack_allocator {
  std::byte* buffer = nullptr;
  std::size_t capacity = 0;
  std::size_t offset = 0;

  explicit stack_allocator(std::size_t capacity);
  ~stack_allocator();
  stack_allocator(stack_allocator const&) = delete;
  stack_allocator& operator=(stack_allocator const&) = delete;

  std::byte* allocate(std::size_t n) {
    auto* p = buffer + offset;
    offset += n;
    return p;
  }
  void deallocate(std::size_t n) { offset -= n; }
};

inline constexpr std::size_t scoped_stack_capacity = 0x200000;

// The alignment of array buffers: a cache line, enough for any vector load.
inline constexpr std::size_t array_alignment = 64;

// Scratch memory for one computation: takes from the thread's 2 MiB stack
// while it is the innermost live scope, from the heap otherwise, and gives
// everything back when it ends. Deallocation of single blocks is a no-op.
class scoped_allocator final : public std::pmr::memory_resource {
public:
  explicit scoped_allocator(stack_allocator& stack) noexcept
      : stack_(&stack), base_(stack.offset) {}
  ~scoped_allocator() override;
  scoped_allocator(scoped_allocator const&) = delete;
  scoped_allocator& operator=(scoped_allocator const&) = delete;
  scoped_allocator(scoped_allocator&&) = delete;
  scoped_allocator& operator=(scoped_allocator&&) = delete;

  void* allocate(std::size_t size, std::size_t alignment);
  void* allocate_from_heap(std::size_t size, std::size_t alignment);

  // Room for count elements of T, unset, on the array alignment.
  template <class T>
  T* allocate_array(std::size_t count) {
    return static_cast<T*>(allocate(count * sizeof(T), array_alignment));
  }

  // Gives back what was taken from the stack since the used count was mark.
  void rewind(std::size_t mark) noexcept;

  std::size_t used() const noexcept { return used_; }
  stack_allocator const& stack() const noexcept { return *stack_; }

private:
  void* do_allocate(std::size_t size, std::size_t alignment) override { return allocate(size, alignment); }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(std::pmr::memory_resource const& other) const noexcept override { return &other == this; }

  stack_allocator* stack_;
  std::size_t base_;
  std::size_t used_ = 0;
  void* heap_list_ = nullptr;
};

// A fresh scope over the calling thread's stack. The returned object is
// constructed in place (guaranteed elision), so scopes never move.
scoped_allocator make_scoped_allocator();

} // namespace telka

void* operator new(std::size_t size, telka::scoped_allocator& scope);
void* operator new(std::size_t size, std::align_val_t alignment, telka::scoped_allocator& scope);
// Matching forms, used only if a constructor throws; the memory stays with the scope.
void operator delete(void*, telka::scoped_allocator&) noexcept;
void operator delete(void*, std::align_val_t, telka::scoped_allocator&) noexcept;
