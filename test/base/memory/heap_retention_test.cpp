#include "base/memory/heap_retention.hpp"

#include <sys/resource.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace telka {
namespace {

long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The page faults one "request" takes while it fills six fresh workspaces of
// 8 MiB (12288 small pages), freed when it ends; -1 when memory ran out.
long faults_of_a_request() {
  constexpr std::size_t bytes = std::size_t{8} << 20;
  std::array<char*, 6> arrays{};
  long before = minor_faults();
  for (auto& a : arrays) {
    a = static_cast<char*>(std::malloc(bytes));
    if (a != nullptr) std::memset(a, 1, bytes);
  }
  long taken = minor_faults() - before;
  bool complete = true;
  for (auto it = arrays.rbegin(); it != arrays.rend(); ++it) {
    complete = complete && *it != nullptr;
    std::free(*it);
  }
  return complete ? taken : -1;
}

TEST(heap_retention, a_second_request_fills_its_workspaces_without_page_faults) {
  if (!retain_freed_heap_memory()) GTEST_SKIP() << "the allocator in use keeps its own policy";
  ASSERT_GE(faults_of_a_request(), 0);
  // With the C library's own limits every request takes its 12288 faults
  // again: the freed arrays go back to the kernel.
  long again = faults_of_a_request();
  ASSERT_GE(again, 0);
  EXPECT_LT(again, 64);
}

} // namespace
} // namespace telka
