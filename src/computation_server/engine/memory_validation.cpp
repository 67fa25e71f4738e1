#include "computation_server/engine/memory_validation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/memory/large_block_retention.hpp"
#include "computation_server/engine/request_validation.hpp"

namespace telka::csven {

namespace {

// No machine this server runs on addresses more than 2^48 bytes.
constexpr double addressable_bytes = 281474976710656.0;

std::optional<double> read_meminfo_available() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  double kilobytes;
  std::string unit;
  while (meminfo >> key >> kilobytes) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") return kilobytes * 1024.0;
  }
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) return static_cast<double>(pages) * static_cast<double>(page_size);
  return std::nullopt;
}

// What the unified control-group limit leaves, when there is one.
std::optional<double> read_cgroup_headroom() {
  std::ifstream cgroup("/proc/self/cgroup");
  std::string line;
  std::string path;
  while (std::getline(cgroup, line)) {
    if (line.rfind("0::", 0) == 0) path = line.substr(3);
  }
  if (path.empty()) return std::nullopt;
  std::string directory = "/sys/fs/cgroup" + path;
  std::ifstream max(directory + "/memory.max");
  std::ifstream current(directory + "/memory.current");
  double limit, used;
  if (!(max >> limit) || !(current >> used)) return std::nullopt; // "max" does not read as a number
  return std::max(0.0, limit - used);
}

// What the address-space limit of the process leaves beyond its present size.
std::optional<double> read_address_space_headroom() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  std::ifstream statm("/proc/self/statm");
  double pages;
  long page_size = sysconf(_SC_PAGESIZE);
  if (!(statm >> pages) || page_size <= 0) return std::nullopt;
  return std::max(0.0, static_cast<double>(limit.rlim_cur) - pages * static_cast<double>(page_size));
}

} // namespace

std::string format_memory_size(double bytes) {
  if (bytes >= 1e9) return fmt::format("{:.1f} GB", bytes / 1e9);
  if (bytes >= 1e6) return fmt::format("{:.1f} MB", bytes / 1e6);
  return fmt::format("{:.0f} kB", std::ceil(bytes / 1e3));
}

std::optional<double> available_memory_bytes() {
  std::optional<double> available = read_meminfo_available();
  for (std::optional<double> headroom : {read_cgroup_headroom(), read_address_space_headroom()}) {
    if (headroom) available = available ? std::min(*available, *headroom) : *headroom;
  }
  return available;
}

void validate_memory_need(double bytes, std::string_view description) {
  std::optional<double> available = available_memory_bytes();
  if (available && bytes > *available && retained_large_block_bytes() > 0) {
    // The large block kept from an earlier request goes back to the system
    // before this one is refused: it counts as used in every reading.
    release_retained_large_block();
    available = available_memory_bytes();
  }
  if (available) {
    if (bytes > *available) {
      throw invalid_request_error(fmt::format("{} needs about {} of memory but {} are available", description,
                                              format_memory_size(bytes), format_memory_size(*available)));
    }
  } else if (bytes > addressable_bytes) {
    throw invalid_request_error(fmt::format("{} needs about {} of memory but at most {} can be addressed",
                                            description, format_memory_size(bytes), format_memory_size(addressable_bytes)));
  }
}

} // namespace telka::csven
