// The Gaussian-process MAP fit on Friedman #1 data (make_friedman1(n,
// n_features=5, noise=1, random_state=0): squared-exponential kernel, a
// constant regressor, log-Jacobian switch off) beside scikit-learn's
// GaussianProcessRegressor(ConstantKernel() * RBF() + WhiteKernel(),
// normalize_y=True) on the same data in the same run (Debian package
// python3-sklearn, bench/peers/gp_regressor.py, which also draws the data).
//
// The reported time is vorn's median fit time; counters:
// - peer_seconds and vorn_over_peer: the peer's own timing of its fit and
//   our time over it;
// - cholesky_times and peer_cholesky_times: both fit times in units of one
//   numpy Cholesky factorization of the n x n kernel matrix (the least O(n^3)
//   work any fit needs, timed by the peer in the same run);
// - peak_rss_mb and peer_peak_rss_mb: the peak resident size of a process
//   that fits (ours a child forked for one fit, the peer's its interpreter),
//   and peak_rss_n2_doubles ours in units of n^2 doubles; rss_at_fork_mb is
//   what the child inherits resident from this process before it fits;
// - values, gradients: objective evaluations of one fit (points evaluated,
//   gradient-and-Hessian evaluations); length_scale, noise_ratio and the
//   peer's, which maximizes the likelihood instead of the posterior.
// Above 2000 points the time is that of the one fit in the forked child
// (which also gives the peak) and values, gradients, length_scale and
// noise_ratio are NaN: each further fit would take minutes.
// Run once with OPENBLAS_NUM_THREADS=1 and once without (the peer inherits
// the setting).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "computation_server/engine/gp_fit_settings.hpp"
#include "gaussian_process/covariance/rbf_covariance_function.hpp"
#include "gaussian_process/marginal_likelihood_objective.hpp"
#include "gaussian_process/model/map_model.hpp"
#include "gp_bench_data.hpp"
#include "peer_timing.hpp"

namespace {

using namespace telka;

// Counts the calls that reach the objective.
class counting_objective final : public optj::objective {
public:
  explicit counting_objective(optj::objective& inner) : inner_(&inner) {}
  std::unique_ptr<optj::evaluation_state> make_evaluation_state() const override { return inner_->make_evaluation_state(); }
  bool compute_evaluation_state(optj::point_view x, optj::evaluation_state* state) const override {
    ++values;
    return inner_->compute_evaluation_state(x, state);
  }
  bool compute_value(optj::point_view x, optj::evaluation_state* state, double& value) override {
    return inner_->compute_value(x, state, value);
  }
  bool compute_gradient(optj::point_view x, optj::evaluation_state* state, optj::gradient_view g) override {
    ++gradients;
    return inner_->compute_gradient(x, state, g);
  }
  bool compute_hessian(optj::point_view x, optj::evaluation_state* state, optj::hessian_view h) override {
    ++gradients;
    return inner_->compute_hessian(x, state, h);
  }
  bool compute_gradient_hessian(optj::point_view x, optj::evaluation_state* state, optj::gradient_view g,
                                optj::hessian_view h) override {
    ++gradients;
    return inner_->compute_gradient_hessian(x, state, g, h);
  }
  mutable long values = 0;
  long gradients = 0;

private:
  optj::objective* inner_;
};

struct fitted {
  double length_scale = 0.0;
  double noise_ratio = 0.0;
};

// One MAP fit from the engine's default start, its "value0 = " line kept off
// standard output.
fitted fit(gprsp::problem_descriptor const& problem, gprm::map_model_options const& options) {
  std::ostringstream sink;
  auto* previous = std::cout.rdbuf(sink.rdbuf());
  long n = problem.h.columns();
  auto scope = make_scoped_allocator();
  gprm::map_model model;
  gprm::setup_map_model(model, scope, 2, n, problem.h.rows());
  model.hyperparameters(0) = 2.0;
  model.hyperparameters(1) = 0.05;
  gprm::map_model_descriptor(options).fit(model, problem);
  std::cout.rdbuf(previous);
  return {model.hyperparameters(0), model.hyperparameters(1)};
}

// This process's resident size in bytes now (VmRSS), NaN where it cannot be
// read.
double resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kilobytes = NAN;
      status >> kilobytes;
      return kilobytes * 1024.0;
    }
    status.ignore(1 << 16, '\n');
  }
  return NAN;
}

// One fit in a child process: its time, measured in the child, and the
// child's peak resident size in bytes (NaN where either is unknown).
struct child_fit {
  double seconds = NAN;
  double peak_rss = NAN;
};

child_fit fit_in_child(gprsp::problem_descriptor const& problem, gprm::map_model_options const& options) {
  int channel[2];
  if (::pipe(channel) != 0) return {};
  pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return {};
  }
  if (child == 0) {
    ::close(channel[0]);
    double seconds = bench::median_seconds(1, [&] { fit(problem, options); });
    bool written = ::write(channel[1], &seconds, sizeof seconds) == static_cast<ssize_t>(sizeof seconds);
    ::_exit(written ? 0 : 1);
  }
  ::close(channel[1]);
  child_fit out;
  double seconds = NAN;
  bool read = ::read(channel[0], &seconds, sizeof seconds) == static_cast<ssize_t>(sizeof seconds);
  ::close(channel[0]);
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return out;
  if (read) out.seconds = seconds;
  out.peak_rss = static_cast<double>(usage.ru_maxrss) * 1024.0;
  return out;
}

void BM_gp_map_fit_friedman(benchmark::State& state) {
  long n = state.range(0);
  int repetitions = n <= 1000 ? 3 : 1;
  bench::scratch_directory directory;
  auto path = directory.file("friedman.bin");
  auto peer = bench::run_peer(
      bench::peer_command("/usr/bin/python3", "gp_regressor.py", {std::to_string(n), path, std::to_string(repetitions)}));
  if (!peer.count("seconds") || !peer.count("cholesky_seconds")) {
    state.SkipWithError("python3 with scikit-learn did not run");
    return;
  }
  auto d = gp_bench::read_samples(path, n);
  if (d.y.extent() != n) {
    state.SkipWithError("the peer wrote no data");
    return;
  }
  n_array<double, 2> h(1, n);
  for (long i = 0; i < n; ++i) h(0, i) = 1.0;
  gprcv::rbf_covariance_function kernel;
  gprsp::problem_descriptor problem{&kernel, d.y.cview(), d.x.cview(), h.cview()};
  gprm::map_model_options options{.log_parameter_posterior = false, .optimizer = csven::make_gp_optimizer_options()};

  // Above 2000 points a fit takes minutes: the one fit in the child gives
  // the time and the peak, and the evaluations are not counted.
  bool single = n > 2000;
  double rss_at_fork = resident_bytes();
  child_fit in_child = fit_in_child(problem, options);
  fitted result;
  double seconds = single ? in_child.seconds
                          : bench::median_seconds(repetitions, [&] { result = fit(problem, options); });
  for (auto _ : state) state.SetIterationTime(seconds);
  double rss = in_child.peak_rss;

  gprj::marginal_likelihood_objective objective(
      problem, options.log_parameter_posterior ? gprj::log_jacobian::included : gprj::log_jacobian::omitted);
  counting_objective counted(objective);
  if (!single) {
    opttr::optimizer optimizer(options.optimizer, nullptr);
    n_array<double, 1> x0{std::log(2.0), std::log(0.05)};
    opttr::optimizer_result minimum;
    optimizer.minimize(counted, x0.cview(), minimum);
  }

  double cholesky = peer["cholesky_seconds"];
  double n2_bytes = 8.0 * static_cast<double>(n) * static_cast<double>(n);
  state.counters["peer_seconds"] = peer["seconds"];
  state.counters["vorn_over_peer"] = seconds / peer["seconds"];
  state.counters["cholesky_times"] = seconds / cholesky;
  state.counters["peer_cholesky_times"] = peer["seconds"] / cholesky;
  state.counters["peak_rss_mb"] = rss / 1e6;
  state.counters["peer_peak_rss_mb"] = peer["peak_rss_bytes"] / 1e6;
  state.counters["peak_rss_n2_doubles"] = rss / n2_bytes;
  state.counters["rss_at_fork_mb"] = rss_at_fork / 1e6;
  state.counters["values"] = single ? NAN : static_cast<double>(counted.values);
  state.counters["gradients"] = single ? NAN : static_cast<double>(counted.gradients);
  state.counters["length_scale"] = single ? NAN : result.length_scale;
  state.counters["noise_ratio"] = single ? NAN : result.noise_ratio;
  state.counters["peer_length_scale"] = peer["length_scale"];
  state.counters["peer_noise_ratio"] = peer["noise_ratio"];
}

} // namespace

BENCHMARK(BM_gp_map_fit_friedman)
    ->Arg(250)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
