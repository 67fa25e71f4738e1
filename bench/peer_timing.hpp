#pragma once

// Timing a peer program on the benchmark's own data: the data go to a file
// of a fresh temporary directory, the peer is run once as a child process and
// prints its own timing of the fit (start-up and file reading excluded) as
// "seconds <value>", optionally followed by lines of other "<name> <value>"
// pairs that the benchmark turns into counters.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "n_array/type/n_array.hpp"

namespace telka::bench {

// A directory that is removed with the object.
class scratch_directory {
public:
  scratch_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~scratch_directory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  scratch_directory(scratch_directory const&) = delete;
  scratch_directory& operator=(scratch_directory const&) = delete;

  std::string file(std::string const& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// Rows of the n x p matrix, each followed by the target, comma separated.
inline void write_csv(std::string const& path, n_array_view<double const, 2> x, n_array_view<double const, 1> y) {
  std::ofstream out(path);
  out.precision(17);
  for (long i = 0; i < x.rows(); ++i) {
    for (long j = 0; j < x.columns(); ++j) out << x(i, j) << ',';
    out << y(i) << '\n';
  }
}

// The same rows as raw native doubles (n rows of p + 1), for data too large
// for text: numpy reads them with fromfile(...).reshape(n, p + 1).
inline void write_binary(std::string const& path, n_array_view<double const, 2> x, n_array_view<double const, 1> y) {
  std::ofstream out(path, std::ios::binary);
  for (long i = 0; i < x.rows(); ++i) {
    for (long j = 0; j < x.columns(); ++j) {
      double v = x(i, j);
      out.write(reinterpret_cast<char const*>(&v), sizeof v);
    }
    double v = y(i);
    out.write(reinterpret_cast<char const*>(&v), sizeof v);
  }
}

// The command that runs the peer program bench/peers/<script> under
// `interpreter` (python3, Rscript) with `arguments`, each quoted for the
// shell. The peer's standard error stays the benchmark's, so a peer that
// fails says why.
inline std::string peer_command(std::string const& interpreter, std::string const& script,
                                std::vector<std::string> const& arguments) {
  auto quoted = [](std::string const& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  std::string command = quoted(interpreter) + " " + quoted(std::string(VORN_BENCH_PEER_DIR) + "/" + script);
  for (auto const& argument : arguments) command += " " + quoted(argument);
  return command;
}

// The "<name> <value>" pairs the command printed; empty when it failed.
inline std::map<std::string, double> run_peer(std::string const& command) {
  std::map<std::string, double> values;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return values;
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  if (::pclose(pipe) != 0) return {};
  std::istringstream lines(text);
  std::string name;
  double value = 0;
  while (lines >> name >> value) values[name] = value;
  return values;
}

// The median wall time of repetitions runs of run, timed as the peers time
// themselves.
template <class Run>
double median_seconds(int repetitions, Run&& run) {
  std::vector<double> seconds;
  for (int k = 0; k < repetitions; ++k) {
    auto start = std::chrono::steady_clock::now();
    run();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

// The median processor time of the whole process over repetitions runs of
// run: on a loaded machine the one-thread figure that waiting for a core
// does not inflate (the peers report theirs by time.process_time).
template <class Run>
double median_cpu_seconds(int repetitions, Run&& run) {
  auto now = [] {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  };
  std::vector<double> seconds;
  for (int k = 0; k < repetitions; ++k) {
    double start = now();
    run();
    seconds.push_back(now() - start);
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

} // namespace telka::bench
