#pragma once

#include <cstdio>

namespace telka::testmem {

// The process's resident pages as /proc/self/statm counts them, or -1 when
// it cannot be read.
inline long resident_pages() {
  long size = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = -1;
  std::fclose(statm);
  return resident;
}

} // namespace telka::testmem
