// Worker classes keep a pointer to the options they are built from: each
// takes them by constant reference and refuses a temporary, which would leave
// the pointer dangling once the full expression ends. Checked at compile time.
#include <type_traits>

#include <gtest/gtest.h>

#include "constrained_trust_region/optimization/optimizer.hpp"
#include "constrained_trust_region/subproblem/step_searcher.hpp"
#include "gaussian_process/bayesian_model/bayesian_model.hpp"
#include "gaussian_process/model/map_model.hpp"
#include "gaussian_process/posterior_approx/approximator.hpp"
#include "gaussian_process/posterior_approx/bracketer.hpp"
#include "glm/bayesian/hyperparameter_integrator.hpp"
#include "glm/bayesian/mean_model.hpp"
#include "glm/bayesian/recovery_rate_solver.hpp"
#include "glm/model/glm_fitter.hpp"
#include "glm/model/jeffreys_logistic_model.hpp"
#include "glm/sparse_model/classification_model_descriptor.hpp"
#include "glm/sparse_model/fitter.hpp"
#include "glm/sparse_model/regression_model_descriptor.hpp"
#include "glm/sparse_optimization/optimizer.hpp"
#include "glm/sparse_optimization/region_optimizer.hpp"
#include "glm/sparse_optimization/region_starter.hpp"
#include "numeric/quadrature/exp_sinh_integrator.hpp"
#include "numeric/solver/bisection_solver.hpp"
#include "programming/qcqp/solver.hpp"
#include "programming/qcqp/step_search.hpp"
#include "programming/quadratic/solver.hpp"
#include "sparse_grid/interpolator.hpp"
#include "trust_region/optimization/optimizer.hpp"
#include "trust_region/optimization/terminating_step_searcher.hpp"
#include "trust_region/optimization/trust_region_adjuster.hpp"

namespace telka {
namespace {

// Built from a named options record, never from a temporary one.
template <class Worker, class Options>
constexpr bool refuses_temporary_options =
    std::is_constructible_v<Worker, Options const&> && !std::is_constructible_v<Worker, Options&&> &&
    !std::is_constructible_v<Worker, Options>;

// The trait has a positive half as well: the worker must accept a named options record. Without
// that half, a class that lacks such a constructor altogether would pass. A constant reference
// alone would also bind to a temporary, so a worker has to rule out the rvalue explicitly, for
// instance with a deleted overload.
static_assert(refuses_temporary_options<ctro::optimizer, ctro::optimizer_options>);
// The director and the searcher take the same options type but are separate classes, so the
// refusal in one says nothing about the other and both are asserted.
static_assert(refuses_temporary_options<ctrsp::step_searcher_director, ctrsp::step_searcher_options>);
static_assert(refuses_temporary_options<ctrsp::step_searcher, ctrsp::step_searcher_options>);
// Model descriptors follow the same rule as the solvers: the options have to be a named object
// that lives at least as long as the descriptor.
static_assert(refuses_temporary_options<gprbm::model_descriptor, gprbm::model_options>);
static_assert(refuses_temporary_options<gprm::map_model_descriptor, gprm::map_model_options>);
static_assert(refuses_temporary_options<gprpx::approximator, gprpx::approximator_options>);
static_assert(refuses_temporary_options<gprpx::bracketer, gprpx::bracketer_options>);
// std::is_constructible needs complete types, which is why the full header of every worker is
// included above and a forward declaration would not do.
static_assert(refuses_temporary_options<glblm2::hyperparameter_integrator, glblm2::hyperparameter_integrator_options>);
static_assert(refuses_temporary_options<glblm2::mean_model_descriptor, glblm2::mean_model_options>);
static_assert(refuses_temporary_options<glblm2::recovery_rate_solver, glblm2::recovery_rate_solver_options>);
static_assert(refuses_temporary_options<glmjfm::model_descriptor, glmjfm::model_options>);
static_assert(refuses_temporary_options<glmsm::classification_model_descriptor, glmsm::classification_model_options>);
static_assert(refuses_temporary_options<glmsm::fitter, glmsm::fit_options>);
static_assert(refuses_temporary_options<glmsm::regression_model_descriptor, glmsm::regression_model_options>);
static_assert(refuses_temporary_options<glmso::optimizer, glmso::optimizer_options>);
static_assert(refuses_temporary_options<glmso::region_optimizer, glmso::region_optimizer_options>);
static_assert(refuses_temporary_options<glmso::region_starter, glmso::region_starter_options>);
// The rule does not depend on how small a worker is. A call that writes the options inline as a
// braced temporary is meant to fail to compile; the caller has to name them first.
static_assert(refuses_temporary_options<numqd::exp_sinh_integrator, numqd::exp_sinh_integrator_options>);
static_assert(refuses_temporary_options<numslv::bisection_solver, numslv::bisection_solver_options>);
static_assert(refuses_temporary_options<prgqcq::solver, prgqcq::solver_options>);
static_assert(refuses_temporary_options<prgqcq::step_searcher, prgqcq::step_searcher_options>);
static_assert(refuses_temporary_options<prgq::solver, prgq::solver_options>);
static_assert(refuses_temporary_options<sgdi::interpolator, sgdi::interpolator_options>);
static_assert(refuses_temporary_options<trno::optimizer, trno::optimizer_options>);
// The adjuster is itself one of the objects the step searcher below keeps by pointer, so its
// options have to outlive the adjuster and the adjuster has to outlive the searcher.
static_assert(refuses_temporary_options<opttrs::trust_region_adjuster, opttrs::trust_region_adjuster_options>);

// The two workers that also keep a second object by pointer refuse a
// temporary in either place.
static_assert(std::is_constructible_v<trnsp::step_searcher, trnsp::step_searcher_options const&,
                                      opttrs::trust_region_adjuster const&>);
// Just the options are a temporary here and the adjuster stays a named object, so a refusal can be
// put down to the options.
static_assert(!std::is_constructible_v<trnsp::step_searcher, trnsp::step_searcher_options,
                                       opttrs::trust_region_adjuster const&>);
// The roles are swapped: the options are named and the adjuster is the temporary. Together with
// the positive assertion this shows that each argument is guarded by itself.
static_assert(!std::is_constructible_v<trnsp::step_searcher, trnsp::step_searcher_options const&,
                                       opttrs::trust_region_adjuster>);
// Shows that the constructor exists for two named objects, without which the refusal below would
// mean nothing.
static_assert(
    std::is_constructible_v<glmm::glm_fitter, glmm::glm_fit_options const&, mdlpre::model_normalizer const&>);
// Varies the options alone; the normalizer is a named object in both assertions for this class.
static_assert(!std::is_constructible_v<glmm::glm_fitter, glmm::glm_fit_options, mdlpre::model_normalizer const&>);

// By the time this runs everything has been decided, since a broken rule stops the build. The test
// gives the checks a name in the test report.
TEST(worker_lifetime, workers_refuse_temporary_options) { SUCCEED() << "checked by the static assertions above"; }

} // namespace
} // namespace telka
