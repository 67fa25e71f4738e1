// The value, gradient and Hessian of F and of its four pieces on fixed
// problems, against figures recorded from the evaluation that read its traces
// off full n x n products of P with the kernel derivatives (W W, P dK P,
// P P, P d^2K). Any other way of forming the traces must reproduce them to
// 1e-10 relative; the finite-difference check of the same derivatives is in
// marginal_posterior_test.cpp.
#include <cmath>
#include <memory>
#include <memory_resource>
#include <ostream>

#include <gtest/gtest.h>

#include "gaussian_process/covariance/power1_covariance_function.hpp"
#include "gaussian_process/covariance/rbf_covariance_function.hpp"
#include "gaussian_process/gradient_hessian_workspace.hpp"
#include "gaussian_process/value_workspace.hpp"
#include "gaussian_process/support/owned_problem.hpp"
#include "gaussian_process/support/small_curve.hpp"

namespace telka::gprpt {
namespace {

// The squared-exponential kernel, or the power-1 one.
std::shared_ptr<gprcv::covariance_function> kernel_of(bool rbf) {
  if (rbf) return std::make_shared<gprcv::rbf_covariance_function>();
  return std::make_shared<gprcv::power1_covariance_function>();
}

// n points in five dimensions, uniform on [0, 1) from a fixed linear
// congruential sequence (the same on every platform), targets a Friedman-like
// function of the first coordinates, regressors 1, x_0, x_1 as asked.
struct reference_problem : gptest::owned_problem {
  reference_problem(bool rbf, long n, long p) : owned_problem(kernel_of(rbf), 5, n, p) {
    unsigned long long state = 12345;
    auto uniform = [&state] {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (long i = 0; i < n; ++i) {
      for (long d = 0; d < 5; ++d) x(d, i) = uniform();
      y(i) = 10.0 * std::sin(3.14159 * x(0, i) * x(1, i)) + 20.0 * (x(2, i) - 0.5) * (x(2, i) - 0.5) +
             10.0 * x(3, i) + 5.0 * x(4, i) + (uniform() - 0.5);
      for (long k = 0; k < p; ++k) h(k, i) = k == 0 ? 1.0 : x(k - 1, i);
    }
    describe();
  }
};

// value, then gradient (2) and Hessian (3) of ln|K_eta|, ln|A|, S^2,
// ln|Sigma| and F.
constexpr int figure_count = 1 + 5 * 5;

struct reference_case {
  bool rbf;
  long n, p;
  double l, eta;
  double figures[figure_count];
};

// Names the case by its fields: the record's padding bytes would otherwise
// go into the test's name.
void PrintTo(reference_case const& c, std::ostream* out) {
  *out << (c.rbf ? "rbf" : "power1") << " n=" << c.n << " p=" << c.p << " l=" << c.l << " eta=" << c.eta;
}

void evaluate(reference_case const& c, double out[figure_count]) {
  reference_problem t(c.rbf, c.n, c.p);
  std::pmr::monotonic_buffer_resource buffer;
  memmg::managed_ptr<gprcv::covariance_function_workspace> covariance;
  value_workspace ws;
  gradient_hessian_workspace gw;
  setup_value_workspace(ws, covariance, &buffer, t.problem);
  setup_gradient_hessian_workspace(gw, &buffer);
  ASSERT_TRUE(compute_value_workspace(ws, t.problem, c.l, c.eta));
  out[0] = compute_value(ws);
  compute_gradient_hessian_workspace(gw, ws, t.problem, c.l);
  n_array<double, 1> gradient(2);
  n_array<double, 2, linb::symmetric_structure> hessian({2, 2});
  compute_gradient_hessian(gradient.view(), hessian.view(), gw, ws);
  int k = 1;
  n_array_view<double, 1> const pieces[4][2] = {{gw.gi_gradient, gw.gi_hessian},
                                                 {gw.r_gradient, gw.r_hessian},
                                                 {gw.s_squared_gradient, gw.s_squared_hessian},
                                                 {gw.sigma_gradient, gw.sigma_hessian}};
  for (auto const& [g, h] : pieces) {
    for (int i = 0; i < 2; ++i) out[k++] = g(i);
    for (int i = 0; i < 3; ++i) out[k++] = h(i);
  }
  out[k++] = gradient(0);
  out[k++] = gradient(1);
  out[k++] = hessian(0, 0);
  out[k++] = hessian(1, 0);
  out[k++] = hessian(1, 1);
}

class derivative_reference : public ::testing::TestWithParam<reference_case> {};

TEST_P(derivative_reference, matches_the_recorded_figures) {
  auto const& c = GetParam();
  double got[figure_count];
  evaluate(c, got);
  for (int k = 0; k < figure_count; ++k) {
    double want = c.figures[k];
    EXPECT_LE(std::fabs(got[k] - want), 1e-10 * std::fmax(std::fabs(want), 1.0))
        << "figure " << k << ": " << got[k] << " vs " << want;
  }
}

INSTANTIATE_TEST_SUITE_P(
    kernels_and_regressors, derivative_reference,
    ::testing::Values(
        reference_case{true, 60, 1, 0.6, 0.05,
                       {
          159.4647974520629, -172.80533035045667, 462.10632599768962, 473.32839635750031,
          1240.9929899935064, -5821.153901126776, -2.1700903641717275, -1.8032974257060914,
          6.0763461935813439, -4.9002370717530539, 16.463798739940103, 3496.4167055010457,
          -5012.4332931436065, 10944.613627902298, -31380.383087756753, 79364.245275792564,
          -2.4671059159914908, -44.693475449610766, -27.868493657036694, -60.444690751832127,
          720.30287181244694, -0.21211302205680749, 129.14910796621669, 272.01156149515407,
          235.81022767159823, -1825.2137969074972}},
        reference_case{true, 45, 0, 0.9, 0.2,
                       {
          138.50711090290952, -32.098121651916657, 159.38295426008858, 76.897889103171821,
          82.639395725664386, -686.09753866334199, 0, 0, 0, 0, 0, 490.8788879387231,
          -3500.5460009857898, 1575.7566185198339, -5619.0101620627638, 23559.940257339204,
          -4.4678628608424997, -14.210441547799896, 0.8641313749210866, -3.005340900819597,
          64.169956835277844, -6.9876492144020288, 38.108703712054108, 57.861827532816186,
          -20.556619651283068, -152.80242206313736}},
        reference_case{true, 50, 3, 0.4, 0.01,
                       {
          129.5481552895217, -245.18506790295905, 197.76053952979851, -260.92429651199291,
          1589.3625296098148, -1647.8081450250381, -5.6155675030969974, -4.8663077072822318,
          44.674779515439013, -42.936947478070124, 56.782472755094204, 1854.4992031003994,
          -2027.6677161931887, 14044.959525299741, -20191.956347681615, 26256.865169126395,
          18.429991729080353, -36.549206154063896, -65.370704345909644, -332.86473700471345,
          552.40284676990564, -74.377236152617726, 48.858760052724286, 226.36112766161068,
          452.59548321918282, -403.42818648251966}},
        reference_case{false, 55, 1, 1.5, 0.1,
                       {
          164.22816722221231, -21.991358069737007, 158.36458919731228, 16.004078271102976,
          65.008361811622635, -545.14004282329665, -0.42586866270086077, -0.27074257686734882,
          0.50807763458596256, 0.021778759821003746, 1.0241622775100723, 482.622007623385,
          -2224.0691965723295, -66.6896935693253, -1951.8343961218227, 10964.000947853277,
          -1.6781820921825763, -13.281726198732322, 0.52871970720630657, -4.7903202030800571,
          48.988305318329822, 0.9305162122470485, 33.613767357505097, 1.700964210255572,
          11.004291311665234, -140.27609811335512}},
        reference_case{false, 40, 2, 0.7, 0.3,
                       {
          112.44800865004274, -21.644360543361628, 47.730824623092467, 21.422995722484618,
          30.421987429230015, -64.856611041275443, -1.4673185872982835, -0.69233896904399472,
          4.6711678029994168, 0.050954539673842447, 0.6098322214764238, 214.38086838685166,
          -392.09187097336957, 96.594548012721077, -461.75313829445116, 825.8157317208445,
          -2.7061647039557744, -6.2039425011569023, -0.78702281417554332, -3.148632023019716,
          8.7148119703867337, -0.77757601095624751, 9.3830297203969373, 13.011863450368905,
          5.0611800755101424, -15.813827396500447}},
        // Orders at which the congruences go by halves (530: two levels) and
        // the factorization and products take several blocks and pieces;
        // recorded while each congruence was one LAPACK reduction, each
        // factorization one LAPACK call and each product one BLAS call.
        reference_case{true, 300, 1, 0.6, 0.05,
                       {
          852.78523081538935, -588.45981344193478, 4276.8506615346596, 2592.8018623093035,
          4736.0596689410086, -76011.136517597915, -2.7024820736035053, -2.0462837952345581,
          8.4443139967038405, 2.2574401214933459, 45.243557273730403, 7567.4731974780598,
          -20058.476917006297, 27953.626033463588, -65574.001377903725, 547912.09620895563,
          -8.0076771508000526, -53.796807750839605, 0.73841638425047051, -15.497880314057113,
          1010.5699030182041, 81.25197144920854, 1176.0727755624014, 1747.6776253773103,
          1610.7342103277758, -18026.462287424081}},
        reference_case{false, 530, 2, 0.7, 0.3,
                       {
          1902.104946689351, -327.97231246565428, 871.7336446493473, 564.26711192154937,
          521.22330040693805, -1593.9075248879208, -2.2144446752914746, -0.44803689800437496,
          6.5570059148137716, 0.010789932751208653, 0.63477159545277573, 887.73620628152707,
          -1243.6429957244329, 1542.0189933029251, -1401.6068932030194, 2699.2439459962552,
          -4.7224253299158345, -6.4683482095294877, 4.3185902573854662, -2.4930413074175419,
          13.043581233255395, -46.111586692417447, 275.5014555341877, 434.30898204559321,
          149.90681994221075, -549.66692152415726}}));

} // namespace
} // namespace telka::gprpt

namespace telka::gprpt {
namespace {

// Twelve points 0.5 apart with the exponential kernel at l = 0.1: K is close
// to I, P close to a multiple of it, and the (eta, scale) block of Sigma
// nearly singular (its Schur complement is 1e-8 of its entries). The value
// must still be smooth there: central differences with steps of 1e-6 in eta
// and l reproduce the analytic gradient.
TEST(marginal_posterior_conditioning, the_prior_is_smooth_where_p_is_nearly_a_multiple_of_the_identity) {
  gptest::small_curve data;
  gprcv::power1_covariance_function kernel;
  gprsp::problem_descriptor problem{&kernel, data.y.cview(), data.x.cview(),
                                    n_array_view<double const, 2>(nullptr, 0, data.n)};
  auto value_and_gradient = [&](double l, double eta, double* gradient) {
    std::pmr::monotonic_buffer_resource buffer;
    memmg::managed_ptr<gprcv::covariance_function_workspace> covariance;
    value_workspace ws;
    gradient_hessian_workspace gw;
    setup_value_workspace(ws, covariance, &buffer, problem);
    setup_gradient_hessian_workspace(gw, &buffer);
    EXPECT_TRUE(compute_value_workspace(ws, problem, l, eta));
    double value = compute_value(ws);
    if (gradient != nullptr) {
      compute_gradient_hessian_workspace(gw, ws, problem, l);
      n_array<double, 1> g(2);
      n_array<double, 2, linb::symmetric_structure> h({2, 2});
      compute_gradient_hessian(g.view(), h.view(), gw, ws);
      gradient[0] = g(0);
      gradient[1] = g(1);
    }
    return value;
  };
  double l = 0.1, eta = 1.0, step = 1e-6;
  double g[2];
  value_and_gradient(l, eta, g);
  double d_eta = (value_and_gradient(l, eta + step, nullptr) - value_and_gradient(l, eta - step, nullptr)) / (2 * step);
  double d_l = (value_and_gradient(l + step, eta, nullptr) - value_and_gradient(l - step, eta, nullptr)) / (2 * step);
  EXPECT_NEAR(d_eta, g[1], 1e-5 * std::fabs(g[1])) << d_eta << " vs " << g[1];
  EXPECT_NEAR(d_l, g[0], 1e-5 * std::fabs(g[0])) << d_l << " vs " << g[0];
}

} // namespace
} // namespace telka::gprpt
