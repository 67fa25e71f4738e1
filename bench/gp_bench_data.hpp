#pragma once

#include <cmath>
#include <random>

#include "n_array/type/n_array.hpp"

// The one-dimensional data the Gaussian-process benchmarks fit: n points
// uniform on [0, 10] with targets sin(x) plus noise of standard deviation 0.3.
namespace telka::gp_bench {

struct data {
  n_array<double, 2> x; // 1 x n
  n_array<double, 1> y;
};

inline data make_data(long n) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> uniform(0.0, 10.0);
  std::normal_distribution<double> normal(0.0, 0.3);
  data r{n_array<double, 2>(1, n), n_array<double, 1>(n)};
  for (long i = 0; i < n; ++i) {
    r.x(0, i) = uniform(rng);
    r.y(i) = std::sin(r.x(0, i)) + normal(rng);
  }
  return r;
}

} // namespace telka::gp_bench

#include <fstream>
#include <string>

namespace telka::gp_bench {

// n rows of five features and a target as native doubles (what the peer
// program bench/peers/gp_regressor.py writes): the features one sample per
// column (5 x n), and the targets. Empty when the file is short.
inline data read_samples(std::string const& path, long n) {
  constexpr long d = 5;
  data r{n_array<double, 2>(d, n), n_array<double, 1>(n)};
  std::ifstream in(path, std::ios::binary);
  double row[d + 1];
  for (long i = 0; i < n; ++i) {
    if (!in.read(reinterpret_cast<char*>(row), sizeof row)) return {n_array<double, 2>(d, 0L), n_array<double, 1>(0L)};
    for (long k = 0; k < d; ++k) r.x(k, i) = row[k];
    r.y(i) = row[d];
  }
  return r;
}

} // namespace telka::gp_bench
