// The sparse GLM fit (squared error with the elastic net, both penalties
// chosen by ALO-CV over sign regions) as the server answers it.
//
// BM_sparse_glm_fit: n = 1000 samples, p = 20 features, half of them
// carrying the signal; BM_sparse_glm_qr beside it is the least work the
// arithmetic of any such fit needs, one QR decomposition of the features.
//
// BM_sparse_glm_versus_peers/n/p/threads: sparse-truth regression (a
// Gaussian design whose features are equicorrelated at 0.3, 5 nonzero
// weights of random sign and size U(1, 3), intercept 2, noise 1) at the
// sizes of the peers' comparison, beside scikit-learn's ElasticNetCV
// (standardized features, 7 l1 ratios, 5 folds; Debian package
// python3-sklearn) and R glmnet's cv.glmnet over the same mixing values
// (Debian package r-cran-glmnet) on the same data in the same run. The last
// argument is the peers' BLAS thread count: 1, or 0 for the library's
// default. Our side runs with the threads this program started with: run it
// once with OPENBLAS_NUM_THREADS=1 and once without to measure both. Each
// side's time is the median of its repetitions of the fit alone (the peers
// time themselves, start-up and reading excluded); the counters give the
// three times in seconds, the ratios of ours over each peer's, and the
// nonzero weights each found. The fit's trace lines are kept only to count
// the regions its walk optimized and their sizes: beside the peers stands
// the least work of that walk, walk_rotation_seconds, the one rotation of
// the features per region that the leverages need, timed as plain library
// products in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/memory/scoped_allocator.hpp"
#include "computation_server/engine/fit_sparse_glm_request_processing.hpp"
#include "linear_algebra/decomposition.hpp"
#include "linear_algebra/product/product.hpp"
#include "peer_timing.hpp"

namespace {

using namespace telka;

csvpv1::fit_glm_request make_elastic_net_request(long n, long p) {
  csvpv1::fit_glm_request r;
  r.loss_link = csvpv1::loss_link_t::l2;
  r.regularizer = csvpv1::regularizer_t::pseudo_elastic_net;
  r.normalize_features = true;
  r.with_bias = true;
  r.feature_matrix = n_array<double, 2>(n, p);
  r.target_vector = n_array<double, 1>(n);
  return r;
}

// Half the features carry the signal, the rest are noise.
csvpv1::fit_glm_request make_request() {
  constexpr long sample_count = 1000;
  constexpr long feature_count = 20;
  std::mt19937_64 rng(46);
  std::normal_distribution<double> normal(0.0, 1.0);
  auto r = make_elastic_net_request(sample_count, feature_count);
  for (long i = 0; i < sample_count; ++i) {
    double u = 1.0;
    for (long j = 0; j < feature_count; ++j) {
      r.feature_matrix(i, j) = normal(rng);
      if (j % 2 == 0) u += r.feature_matrix(i, j) / (1.0 + static_cast<double>(j));
    }
    r.target_vector(i) = u + normal(rng);
  }
  return r;
}

// Equicorrelated Gaussian features (correlation 0.3 between any two), the
// first 5 of them with weights +-U(1, 3), intercept 2 and unit noise.
csvpv1::fit_glm_request make_sparse_truth_request(long n, long p) {
  constexpr long support = 5;
  constexpr double correlation = 0.3;
  std::mt19937_64 rng(3);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> size(1.0, 3.0);
  std::bernoulli_distribution positive(0.5);
  std::vector<double> beta(static_cast<std::size_t>(p), 0.0);
  for (long j = 0; j < std::min(support, p); ++j) beta[j] = (positive(rng) ? 1.0 : -1.0) * size(rng);
  auto r = make_elastic_net_request(n, p);
  double shared_scale = std::sqrt(correlation);
  double own_scale = std::sqrt(1.0 - correlation);
  for (long i = 0; i < n; ++i) {
    double shared = normal(rng);
    double u = 2.0;
    for (long j = 0; j < p; ++j) {
      r.feature_matrix(i, j) = shared_scale * shared + own_scale * normal(rng);
      u += beta[j] * r.feature_matrix(i, j);
    }
    r.target_vector(i) = u + normal(rng);
  }
  return r;
}

// The fit with its trace lines sent nowhere (or into `lines`).
csvpv1::fit_sparse_glm_response fit(csvpv1::fit_glm_request const& request, std::string* lines = nullptr) {
  std::ostringstream sink;
  auto* trace = std::cout.rdbuf(sink.rdbuf());
  csvpv1::response response;
  csven::process_fit_sparse_glm_request(response, request);
  std::cout.rdbuf(trace);
  if (lines != nullptr) *lines = sink.str();
  return std::get<csvpv1::fit_sparse_glm_response>(std::move(response));
}

// The on-weight counts of the regions a fit's walk optimized, read from its
// trace: the first region holds the bias alone, and every neighbour is
// announced by its warm start "w0_p = {...}" (one entry per on weight); a
// neighbour seen before is skipped at once, so that the walk's next line
// is the flip of the next border instead of the region's optimization.
std::vector<long> walked_region_sizes(std::string const& lines) {
  std::vector<long> sizes{1};
  std::istringstream in(lines);
  std::string line;
  std::string const mark = "w0_p = {";
  long pending = -1;
  while (std::getline(in, line)) {
    if (pending >= 0 && line.rfind("flip constraint", 0) != 0) sizes.push_back(pending);
    pending = -1;
    if (line.rfind(mark, 0) != 0) continue;
    auto body = line.substr(mark.size());
    pending = body.empty() || body[0] == '}' ? 0 : 1 + std::count(body.begin(), body.end(), ',');
  }
  return sizes;
}

// The least arithmetic of the walk at the leverages: the leverages of a
// region at a new theta need its features rotated once (a product of the
// p = a - 1 penalized rows of the rotation with the a x n features, the
// bias free), whatever the number of its evaluations; here each such
// product timed on this machine, in the library's fastest form (one general
// product of dense operands), summed over the regions the fit walked.
double walk_rotation_seconds(csvpv1::fit_glm_request const& request, std::vector<long> const& sizes) {
  long n = request.feature_matrix.rows(), features = request.feature_matrix.columns();
  long largest = std::min(features + 1, *std::max_element(sizes.begin(), sizes.end()));
  if (largest < 2) return 0.0;
  n_array<double, 2> z(largest, n), w(largest, largest), u(largest, n);
  for (long i = 0; i < n; ++i) {
    z(0, i) = 1.0;
    for (long j = 1; j < largest; ++j) z(j, i) = request.feature_matrix(i, j - 1);
  }
  std::mt19937_64 rng(5);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (long k = 0; k < w.size(); ++k) w[k] = normal(rng);
  auto start = std::chrono::steady_clock::now();
  for (long a : sizes) {
    a = std::min(a, largest);
    if (a < 2) continue;
    long p = a - 1;
    linp::inplace_product(n_array_view<double, 2>(u.data(), p, n), 1.0,
                          n_array_subview<double const, 2>(w.cview()).block(0, 0, p, a),
                          n_array_subview<double const, 2>(z.cview()).block(0, 0, a, n), 0.0);
    benchmark::DoNotOptimize(u.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_sparse_glm_fit(benchmark::State& state) {
  auto request = make_request();
  for (auto _ : state) {
    auto response = fit(request);
    benchmark::DoNotOptimize(response.aloocv_value);
    state.counters["nonzero_weights"] = static_cast<double>(response.weight_matrix.values().extent());
  }
}

void BM_sparse_glm_qr(benchmark::State& state) {
  auto request = make_request();
  for (auto _ : state) {
    auto scope = make_scoped_allocator();
    auto qr = lind::compute_qr_decomposition(scope, request.feature_matrix.cview());
    benchmark::DoNotOptimize(qr.second.data());
  }
}

// One repetition where a fit takes long.
int repetitions_for(long n, long p) { return n * p >= 1000000 ? 1 : 3; }

void BM_sparse_glm_versus_peers(benchmark::State& state) {
  long n = state.range(0);
  long p = state.range(1);
  auto request = make_sparse_truth_request(n, p);
  bench::scratch_directory directory;
  auto data = directory.file("data.bin");
  bench::write_binary(data, request.feature_matrix.cview(), request.target_vector.cview());
  int repetitions = repetitions_for(n, p);
  std::vector<std::string> arguments{data, std::to_string(n), std::to_string(p), std::to_string(repetitions)};
  std::string environment = state.range(2) > 0 ? "OPENBLAS_NUM_THREADS=" + std::to_string(state.range(2)) + " " : "";
  auto sklearn = bench::run_peer(environment + bench::peer_command("/usr/bin/python3", "elastic_net_cv.py", arguments));
  auto glmnet = bench::run_peer(environment + bench::peer_command("Rscript", "cv_glmnet.R", arguments));
  if (!sklearn.count("seconds")) {
    state.SkipWithError("python3 with scikit-learn did not run");
    return;
  }
  double nonzero = 0.0;
  std::string lines;
  double ours = bench::median_seconds(repetitions, [&] {
    nonzero = static_cast<double>(fit(request, &lines).weight_matrix.values().extent());
  });
  auto sizes = walked_region_sizes(lines);
  double rotations = walk_rotation_seconds(request, sizes);
  for (auto _ : state) state.SetIterationTime(ours);
  state.counters["vorn_seconds"] = ours;
  state.counters["regions"] = static_cast<double>(sizes.size());
  state.counters["walk_rotation_seconds"] = rotations;
  state.counters["sklearn_seconds"] = sklearn["seconds"];
  state.counters["vorn_over_sklearn"] = ours / sklearn["seconds"];
  state.counters["nonzero_weights"] = nonzero;
  state.counters["sklearn_nonzero_weights"] = sklearn["nonzero_weights"];
  if (glmnet.count("seconds")) {
    state.counters["glmnet_seconds"] = glmnet["seconds"];
    state.counters["vorn_over_glmnet"] = ours / glmnet["seconds"];
    state.counters["glmnet_nonzero_weights"] = glmnet["nonzero_weights"];
  }
}

void peer_sizes(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 0}) {
    for (auto [n, p] : std::vector<std::pair<long, long>>{
             {1000, 50}, {10000, 10}, {10000, 50}, {10000, 200}, {100000, 50}}) {
      b->Args({n, p, threads});
    }
  }
}

} // namespace

BENCHMARK(BM_sparse_glm_fit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sparse_glm_qr)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sparse_glm_versus_peers)
    ->Apply(peer_sizes)
    ->ArgNames({"n", "p", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
