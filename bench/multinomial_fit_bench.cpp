// Multinomial logistic fits with the ridge strength chosen by ALO-CV, as the
// server answers them, beside scikit-learn's LogisticRegressionCV (Cs = 10,
// cv = 5; bench/peers/logistic_cv.py) on the same data in the same run:
// n = 2000 samples of p = 50 features in K = 3 and K = 10 classes, 10^5
// samples of 50 features in 3 classes, and the 1797 x 64 ten-class digits
// data bundled with scikit-learn (pixels / 16). Both fit a bias. The peer's
// time is its own timing of the fit alone (median of three after an untimed
// fit; one fit after an untimed one for 10^5 samples); the counter
// vorn_over_peer is our median time over the peer's, and the processor times
// of both are counters too. With VORN_BENCH_BASELINE naming an earlier
// server binary, that binary answers the same request through the Python
// client in the same run (bench/peers/vorn_fit_glm.py): counters
// baseline_seconds and baseline_over_vorn, and the same of processor time.
//
// The stage the fits spend most in, the dense Hessian patchwork (all class
// pair blocks X diag(w_bc) X^T), is timed alone beside its least work: the
// p'(p'+1)/2 products per pair and observation, as one library product of
// the pairwise products of X (formed beforehand, untimed) with the weights,
// a pass of 10^4 observations at a time; beside the general products over
// scaled copies it replaced; and beside the form from the paneled pairwise
// products that the fits of many classes take (paneled_seconds), and that
// form for blocks whose rows sum to zero, as the multinomial link's do
// (zero_sums_seconds). The forms of the leverages and of their derivatives
// (BM_pair_forms) stand beside their least work too. Run it once with
// OPENBLAS_NUM_THREADS=1 and once without (the peer and the baseline
// inherit the setting).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "computation_server/engine/fit_glm_request_processing.hpp"
#include "glm/algorithm/symmetric_patchwork_matrix.hpp"
#include "linear_algebra/product/pairwise_products.hpp"
#include "linear_algebra/product/product.hpp"
#include "math_backend/custom/scaled_columns.hpp"
#include "n_array/type/packed_matrix_view.hpp"
#include "peer_timing.hpp"

namespace {

using namespace telka;

// Fits of 10^5 samples take a minute: one each.
int repetitions_for(long n) { return n >= 50000 ? 1 : 3; }

// Samples of class i mod K, the features j with j mod K equal to the class
// shifted by 0.6.
csvpv1::fit_glm_request make_synthetic_request(long n, long p, long classes) {
  std::mt19937_64 rng(43);
  std::normal_distribution<double> normal(0.0, 1.0);
  csvpv1::fit_glm_request r;
  r.feature_matrix = n_array<double, 2>(n, p);
  r.target_vector = n_array<double, 1>(n);
  for (long i = 0; i < n; ++i) {
    long label = i % classes;
    for (long j = 0; j < p; ++j) r.feature_matrix(i, j) = normal(rng) + (j % classes == label ? 0.6 : 0.0);
    r.target_vector(i) = static_cast<double>(label);
  }
  return r;
}

// The digits data as scikit-learn loads it, written by the peer's Python to
// a file and read back; an empty request when that fails.
csvpv1::fit_glm_request make_digits_request(bench::scratch_directory const& directory) {
  auto path = directory.file("digits.csv");
  auto written = bench::run_peer(
      "/usr/bin/python3 -c '\n"
      "import numpy as np\n"
      "from sklearn.datasets import load_digits\n"
      "d = load_digits()\n"
      "np.savetxt(\"" + path + "\", np.column_stack([d.data / 16.0, d.target]), delimiter=\",\", fmt=\"%.17g\")\n"
      "print(\"rows\", d.data.shape[0])\n"
      "' 2>/dev/null");
  csvpv1::fit_glm_request r;
  if (!written.count("rows")) return r;
  std::vector<std::vector<double>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<double> row;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) row.push_back(std::stod(field));
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return r;
  long n = static_cast<long>(rows.size()), p = static_cast<long>(rows[0].size()) - 1;
  r.feature_matrix = n_array<double, 2>(n, p);
  r.target_vector = n_array<double, 1>(n);
  for (long i = 0; i < n; ++i) {
    for (long j = 0; j < p; ++j) r.feature_matrix(i, j) = rows[i][j];
    r.target_vector(i) = rows[i][p];
  }
  return r;
}

csvpv1::fit_glm_response fit(csvpv1::fit_glm_request const& request) {
  csvpv1::response response;
  csven::process_fit_glm_request(response, request);
  return std::get<csvpv1::fit_glm_response>(std::move(response));
}

void prepare(csvpv1::fit_glm_request& request) {
  request.loss_link = csvpv1::loss_link_t::multinomial_logistic;
  request.regularizer = csvpv1::regularizer_t::ridge;
  request.with_bias = true;
}

// Our fits timed one by one, and the peer's on the same data.
void fit_beside_peer(benchmark::State& state, csvpv1::fit_glm_request request) {
  if (request.target_vector.size() == 0) {
    state.SkipWithError("python3 with scikit-learn did not run");
    return;
  }
  prepare(request);
  long n = request.feature_matrix.rows(), p = request.feature_matrix.columns();
  int repetitions = repetitions_for(n);
  bench::scratch_directory directory;
  auto data = directory.file("data.f64");
  bench::write_binary(data, request.feature_matrix, request.target_vector);
  auto arguments = std::vector<std::string>{data, std::to_string(n), std::to_string(p), std::to_string(repetitions)};
  auto peer = bench::run_peer(bench::peer_command("/usr/bin/python3", "logistic_cv.py", arguments));
  if (!peer.count("seconds")) {
    state.SkipWithError("python3 with scikit-learn did not run");
    return;
  }
  std::map<std::string, double> baseline;
  if (char const* binary = std::getenv("VORN_BENCH_BASELINE")) {
    arguments.insert(arguments.begin(), binary);
    baseline = bench::run_peer(bench::peer_command("/usr/bin/python3", "vorn_fit_glm.py", arguments));
    if (!baseline.count("seconds")) {
      state.SkipWithError("the baseline server did not answer");
      return;
    }
  }
  std::vector<double> seconds, cpu_seconds;
  double theta = 0.0;
  for (int k = 0; k < repetitions; ++k) {
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpu = std::clock();
    auto response = fit(request);
    cpu_seconds.push_back(static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    theta = response.hyperparameter_vector.size() > 0 ? response.hyperparameter_vector[0] : 0.0;
  }
  std::sort(seconds.begin(), seconds.end());
  std::sort(cpu_seconds.begin(), cpu_seconds.end());
  double ours = seconds[seconds.size() / 2];
  for (auto _ : state) state.SetIterationTime(ours);
  state.counters["peer_seconds"] = peer["seconds"];
  state.counters["vorn_over_peer"] = ours / peer["seconds"];
  // Processor time of all threads, ours and the peer's: on a loaded machine
  // the wall-clock ratio measures the load as much as the fits.
  state.counters["cpu_seconds"] = cpu_seconds[cpu_seconds.size() / 2];
  state.counters["peer_cpu_seconds"] = peer["cpu_seconds"];
  state.counters["theta"] = theta;
  state.counters["peer_C"] = peer["peer_C"];
  if (baseline.count("seconds")) {
    state.counters["baseline_seconds"] = baseline["seconds"];
    state.counters["baseline_over_vorn"] = baseline["seconds"] / ours;
    state.counters["baseline_cpu_seconds"] = baseline["cpu_seconds"];
    state.counters["baseline_cpu_over_vorn"] = baseline["cpu_seconds"] / cpu_seconds[cpu_seconds.size() / 2];
    state.counters["baseline_theta"] = baseline["theta"];
  }
}

void BM_multinomial_fit_chosen(benchmark::State& state) {
  fit_beside_peer(state, make_synthetic_request(state.range(0), state.range(1), state.range(2)));
}

void BM_multinomial_fit_chosen_digits(benchmark::State& state) {
  bench::scratch_directory directory;
  fit_beside_peer(state, make_digits_request(directory));
}

struct patchwork_problem {
  n_array<double, 2> x;     // p' x n, the bias row last
  n_array<double, 2> omega; // K(K+1)/2 x n, weights of either sign
  long m;                   // K p' - 1 weights, the last class without a bias
};

patchwork_problem make_patchwork_problem(long n, long p, long classes) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> normal(0.0, 1.0);
  long variables = p + 1, pairs = lint::packed_size(classes);
  patchwork_problem problem{.x = n_array<double, 2>(variables, n), .omega = n_array<double, 2>(pairs, n),
                            .m = classes * variables - 1};
  for (long i = 0; i < n; ++i) {
    for (long f = 0; f < p; ++f) problem.x(f, i) = normal(rng);
    problem.x(p, i) = 1.0;
    for (long k = 0; k < pairs; ++k) problem.omega(k, i) = normal(rng);
  }
  return problem;
}

// The patchwork as general products over scaled copies, block by block (the
// diagonal blocks in strips of 16 columns from their diagonal down).
void patchwork_by_scaled_copies(patchwork_problem const& problem, n_array<double, 2>& scaled,
                                n_array<double, 2, linb::symmetric_structure>& h) {
  long p = problem.x.rows(), n = problem.x.columns(), m = problem.m;
  long blocks = (m + p - 1) / p;
  auto x = problem.x.cview();
  auto out = h.view();
  for (long b = 0; b < blocks; ++b) {
    for (long c = b; c < blocks; ++c) {
      long nc = std::min(p, m - c * p);
      auto w = problem.omega.cview().row(lint::pair_index(blocks, b, c));
      mbkcst::copy_scaled_columns(x.data(), p, n, w.data(), w.stride(0), nc, scaled.data(), nc);
      n_array_view<double const, 2> sc(scaled.data(), nc, n);
      auto xc = x.block(0, 0, nc, n);
      auto block = out.block(c * p, b * p, nc, b == c ? nc : p);
      if (b == c) {
        for (long c0 = 0, c1 = 0; c0 < nc; c0 = c1) {
          c1 = nc - c0 >= 32 ? c0 + 16 : nc;
          linp::inplace_product(block.block(c0, c0, nc - c0, c1 - c0), 1.0, xc.block(c0, 0, nc - c0, n),
                                linb::transpose(sc.block(c0, 0, c1 - c0, n)), 0.0);
        }
        continue;
      }
      linp::inplace_product(block.leading(nc), 1.0, xc, linb::transpose(sc), 0.0);
      if (nc < p) linp::inplace_product(block.column(nc), 1.0, sc, x.row(nc), 0.0);
    }
  }
}

// Arguments: n, p, K.
void BM_dense_patchwork(benchmark::State& state) {
  long n = state.range(0), p = state.range(1), classes = state.range(2);
  auto problem = make_patchwork_problem(n, p, classes);
  long variables = p + 1, pairs = lint::packed_size(classes);
  n_array<double, 2, linb::symmetric_structure> h(problem.m, problem.m);
  auto ours = [&] { glma::compute_symmetric_patchwork_matrix(problem.x.cview(), problem.omega.cview(), h.view()); };
  ours();
  double seconds = bench::median_seconds(3, ours);
  n_array<double, 2> scaled(variables, n);
  auto before = [&] { patchwork_by_scaled_copies(problem, scaled, h); };
  before();
  double before_seconds = bench::median_seconds(3, before);
  // The paneled pairwise products of X (formed once per fit, untimed here),
  // the form the fits take for many classes.
  n_array<double, 2> panels;
  glma::compute_pairwise_product_matrix(problem.x.cview(), panels);
  auto paneled = [&] {
    glma::compute_symmetric_patchwork_matrix(panels.cview(), variables, problem.omega.cview(), h.view());
  };
  paneled();
  double paneled_seconds = bench::median_seconds(3, paneled);
  // The same for the blocks of a link whose loss is invariant to a common
  // shift of the predictors (rows that sum to zero, as the multinomial
  // fits' are): the pairs of distinct classes alone, the rest from them. The
  // weights' values do not change the time.
  auto zero_sums = [&] {
    glma::compute_symmetric_patchwork_matrix(panels.cview(), variables, problem.omega.cview(), h.view(), true);
  };
  zero_sums();
  double zero_sums_seconds = bench::median_seconds(3, zero_sums);
  // The least work: Sums (pairs of variables x pairs of classes) = P
  // Omega^T over runs of 10^4 observations, P their pairwise products.
  long run = std::min(n, 10000L);
  n_array<double, 2> products(lint::packed_size(variables), run);
  linp::inplace_pairwise_products(products.view(), problem.x.cview().block(0, 0, variables, run));
  n_array<double, 2> sums(lint::packed_size(variables), pairs);
  auto least = [&] {
    for (long i0 = 0; i0 < n; i0 += run) {
      long length = std::min(run, n - i0);
      auto omega = problem.omega.cview().block(0, i0, pairs, length);
      linp::inplace_product(sums.view(), 1.0, products.cview().block(0, 0, products.rows(), length),
                            linb::transpose(omega), i0 == 0 ? 0.0 : 1.0);
    }
  };
  least();
  double least_seconds = bench::median_seconds(3, least);
  for (auto _ : state) state.SetIterationTime(seconds);
  double flops = 2.0 * static_cast<double>(lint::packed_size(variables)) * static_cast<double>(pairs) * n;
  state.counters["before_seconds"] = before_seconds;
  state.counters["before_over_vorn"] = before_seconds / seconds;
  state.counters["paneled_seconds"] = paneled_seconds;
  state.counters["paneled_over_least_work"] = paneled_seconds / least_seconds;
  state.counters["zero_sums_seconds"] = zero_sums_seconds;
  state.counters["zero_sums_over_least_work"] = zero_sums_seconds / least_seconds;
  state.counters["least_work_seconds"] = least_seconds;
  state.counters["vorn_over_least_work"] = seconds / least_seconds;
  state.counters["least_work_gflops"] = flops / least_seconds * 1e-9;
}


// The quadratic forms x_i^T B_r x_i of the leverages of K classes (rows =
// K(K+1)/2 symmetrized class blocks of H^{-1}) and of their derivatives
// (twice as many rows for one hyperparameter), for n observations of p' =
// p + 1 variables, as the fits form them: the library's product over the
// pairwise products of blocks of observations formed on the way; beside the
// least work, that product alone over all the products formed beforehand
// (untimed). Arguments: n, p, rows.
void BM_pair_forms(benchmark::State& state) {
  long n = state.range(0), p = state.range(1) + 1, rows = state.range(2), pairs = lint::packed_size(p);
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  n_array<double, 2> x(p, n), b(rows, pairs), out(rows, n);
  for (long i = 0; i < n; ++i)
    for (long f = 0; f < p; ++f) x(f, i) = f + 1 == p ? 1.0 : normal(rng);
  for (long F = 0; F < pairs; ++F)
    for (long r = 0; r < rows; ++r) b(r, F) = normal(rng);
  auto ours = [&] { linp::inplace_pairwise_forms(out.view(), b.cview(), x.cview()); };
  ours();
  double seconds = bench::median_seconds(5, ours);
  n_array<double, 2> products(pairs, n);
  linp::inplace_pairwise_products(products.view(), x.cview());
  auto least = [&] { linp::inplace_product(out.view(), 1.0, b.cview(), products.cview(), 0.0); };
  least();
  double least_seconds = bench::median_seconds(5, least);
  for (auto _ : state) state.SetIterationTime(seconds);
  state.counters["least_work_seconds"] = least_seconds;
  state.counters["vorn_over_least_work"] = seconds / least_seconds;
  state.counters["least_work_gflops"] = 2.0 * static_cast<double>(rows) * pairs * n / least_seconds * 1e-9;
}

} // namespace

// Arguments: n, p, K.
BENCHMARK(BM_multinomial_fit_chosen)
    ->Args({2000, 50, 3})
    ->Args({2000, 50, 10})
    ->Args({100000, 50, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_multinomial_fit_chosen_digits)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_dense_patchwork)
    ->Args({100000, 50, 3})
    ->Args({2000, 50, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_pair_forms)
    ->Args({2000, 50, 55})
    ->Args({2000, 50, 110})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
