#!/usr/bin/python3
"""Sends the requests of dump_responses.py to a server binary running on
each kernel family of the math library, at one thread and at the default
thread count, and compares the answers.

Within a family the answers must be the same bytes at both thread counts.
Across families they must agree with the native family's answers to each
field's tolerance, derived from the case itself:

  A kernel family is one more summation order of the same products, and each
  order is backward stable: the product of an inner extent k is the exact
  product of inputs off by at most gamma_k = k eps / (1 - k eps) relative to
  each entry. So a change of family moves an answer as far as a relative
  perturbation of its inputs of that size can move it, whatever the
  algorithm downstream does with it (optimizer steps, stops and all). That
  reach is the field's condition times gamma_k; it is estimated on the
  native family by answering the request again with every input number
  perturbed by a random factor within 1 +- gamma_k, k the largest extent of
  the request. A field's tolerance on the largest |difference| of its
  finite entries (its non-finite entries must be equal) is

      10 * (the largest such difference of 4 perturbed answers from the
            native one)  +  k eps max|field|,

  the factor 10 being 2 (both families are off the exact answer) times 5
  (a random direction can fall short of the worst one; four draws at a
  factor 5 leave little chance of that), and the last term the rounding of
  the field's own k-term sums. Entries that are not rounded numbers (error
  messages, shapes, sparsity patterns) must be equal.

A field whose shape a perturbation within gamma_k already changes is decided
by rounding, and another family may answer it in another shape too; it is
not compared. The Bayesian GP fit is such an answer: its sparse grid
refines a subgrid or stops by comparing an error indicator with the
request's tolerance, and where the density is small and the covariance
nearly singular (at the bracket's far ends K_eta can have a condition of
1e9) the rounding of the auxiliaries there reaches the interpolant
elsewhere and the indicator's own rounding can straddle the tolerance; the
number of retained points then follows the rounding. What the fit answers
independently of that count are its integrals over the posterior of
(ln l, ln eta): the posterior mean and covariance of (ln l, ln eta) and the
posterior means of S^2, beta and the coefficient scale factors, sums over
the retained points with their weights. They are compared as fields of
their own under the rule above (the perturbed answers refine differently
too, so their reach includes the grids' differences), summed exactly
(math.fsum) so that their own rounding is half an ulp.

A field outside its tolerance is printed as such; the exit status is then 1.
Run with the project's Python client on the path:

    PYTHONPATH=client/python scripts/compare_kernel_families.py BINARY
"""

import argparse
import dataclasses
import math
import sys

import numpy as np

import dump_responses as dr  # sets this script's own numpy to one thread
import vorn_client as vc

FAMILIES = ("native", "Haswell", "Sandybridge", "Prescott")
THREADS = ("1", "default")
PERTURBATIONS = 4
EPS = np.finfo(float).eps


def server_environment(family, threads):
    env = dict(dr.SERVER_ENVIRONMENT)
    env.pop("OPENBLAS_CORETYPE", None)
    env.pop("OPENBLAS_NUM_THREADS", None)
    if family != "native":
        env["OPENBLAS_CORETYPE"] = family
    if threads != "default":
        env["OPENBLAS_NUM_THREADS"] = threads
    return env


def answer_bytes(server, request):
    # Some requests of the set run a fit of thousands of samples before
    # they fail: minutes on the slowest kernels of a loaded machine.
    with server.connect(timeout=600.0) as connection:
        connection.send_bytes(vc.frame(vc.encode_request(request)))
        version, body = connection.receive_frame()
    return vc.HEADER.pack(version, len(body)) + body


def masked(data):
    """The bytes of an answer with a refusal's figure of free memory, which
    cannot repeat from run to run, replaced by "*"."""
    return dr.AVAILABLE.sub(rb"\1*\2", data)


def answers(binary, family, threads, named_requests):
    with vc.VornServer(binary, env=server_environment(family, threads)) as server:
        return [answer_bytes(server, request) for _, request in named_requests]


def largest_extent(request):
    extents = [1]
    for f in dataclasses.fields(request):
        value = getattr(request, f.name)
        if isinstance(value, np.ndarray):
            extents.extend(value.shape)
        elif isinstance(value, bytes):
            extents.extend(a.shape[0] for a in dataclasses.astuple(vc.decode_bayesian_gp_predictor(value)))
    return max(extents)


def perturbed(value, delta, rng):
    """value with each finite number scaled by a random factor in 1 +- delta."""
    if isinstance(value, float):
        return value * (1.0 + delta * rng.uniform(-1.0, 1.0)) if np.isfinite(value) else value
    if isinstance(value, np.ndarray) and value.dtype == float:
        factors = 1.0 + delta * rng.uniform(-1.0, 1.0, size=value.shape)
        return np.where(np.isfinite(value), value * factors, value)
    if isinstance(value, bytes):
        predictor = vc.decode_bayesian_gp_predictor(value)
        fields = {f.name: perturbed(getattr(predictor, f.name), delta, rng) for f in dataclasses.fields(predictor)}
        return vc.encode_bayesian_gp_predictor(vc.BayesianGpPredictor(**fields))
    return value


def is_label_field(request, name):
    """Class labels name classes; they are not measurements to perturb."""
    if name != "target_vector":
        return False
    if isinstance(request, vc.FitGlmRequest):
        return request.loss_link != vc.LossLink.L2
    return isinstance(request, vc.FitGlmMapRequest)


def perturbed_request(request, rng):
    k = largest_extent(request)
    delta = k * EPS / (1.0 - k * EPS)
    return dataclasses.replace(request, **{
        f.name: getattr(request, f.name) if is_label_field(request, f.name)
        else perturbed(getattr(request, f.name), delta, rng) for f in dataclasses.fields(request)})


def weighted_sum(weights, values):
    """sum_k weights_k values_k, correctly rounded."""
    return math.fsum(w * v for w, v in zip(weights.tolist(), values.tolist()))


def posterior_expectations(answer):
    """The integrals of a Bayesian GP fit over its posterior of
    (ln l, ln eta): (name, float array) of shapes that do not depend on the
    number of retained points."""
    w = answer.weight_vector
    points = answer.point_matrix
    mean = np.array([weighted_sum(w, row) for row in points])
    centred = points - mean[:, None]
    yield "posterior_mean_of_log_hyperparameters", mean
    yield "posterior_covariance_of_log_hyperparameters", np.array(
        [[weighted_sum(w, a * b) for b in centred] for a in centred])
    yield "posterior_mean_of_s_squared", np.array([weighted_sum(w, answer.s_squared_vector)])
    yield "posterior_mean_of_beta", np.array([weighted_sum(w, row) for row in answer.beta_matrix])
    yield "posterior_mean_of_beta_scale", np.array([weighted_sum(w, row) for row in answer.beta_scale_matrix])


def numeric_fields(answer):
    """(field name, float array or None for an exact field, exact value)."""
    if isinstance(answer, vc.FitBayesianGpRegressionResponse):
        for name, a in posterior_expectations(answer):
            yield name, a, a.shape
    for f in dataclasses.fields(answer):
        value = getattr(answer, f.name)
        if isinstance(value, bytes):
            predictor = vc.decode_bayesian_gp_predictor(value)
            for g in dataclasses.fields(predictor):
                a = np.asarray(getattr(predictor, g.name), dtype=float)
                yield f"{f.name}.{g.name}", a, a.shape
        elif isinstance(value, vc.CompressedRowMatrix):
            yield f"{f.name}.pattern", None, (value.rows, value.columns, value.column_indices.tolist(),
                                              value.row_offsets.tolist())
            yield f"{f.name}.values", np.asarray(value.values, dtype=float), value.values.shape
        elif isinstance(value, vc.SparseVector):
            yield f"{f.name}.indices", None, value.indices.tolist()
            yield f"{f.name}.values", np.asarray(value.values, dtype=float), value.values.shape
        elif isinstance(answer, vc.FitSparseGlmResponse) and f.name == "hyperparameter_vector":
            # The penalty is alpha^2 |w|_1 + beta^2 |w|^2: the signs of
            # (alpha, beta) are no part of the fit.
            a = np.abs(value)
            yield f"|{f.name}|", a, a.shape
        elif isinstance(value, (float, np.ndarray)) and np.asarray(value).dtype == float:
            a = np.atleast_1d(np.asarray(value, dtype=float))
            yield f.name, a, a.shape
        else:
            yield f.name, None, value


def decoded(data):
    return vc.decode_response(data[vc.HEADER.size:])


def finite_norm(a):
    return float(np.max(np.abs(a[np.isfinite(a)]), initial=0.0))


def field_tolerances(native, perturbed_answers, k):
    """Per field: None when it must be equal, else its tolerance on the
    largest |difference| of its finite entries, or a string that says why
    the field's numbers have none (a perturbation already changes what
    must be equal: a decision tipped by rounding)."""
    for p in perturbed_answers:
        if type(p) is not type(native):
            return f"a perturbation of the inputs within gamma_{k} answers {type(p).__name__}"
    perturbed_fields = [{n: (b, e) for n, b, e in numeric_fields(p)} for p in perturbed_answers]
    tolerances = {}
    for name, a, exact in numeric_fields(native):
        tolerances[name] = None
        if a is None:
            continue
        reach = 0.0
        for fields in perturbed_fields:
            b, shape = fields[name]
            if shape != exact:
                tolerances[name] = f"a perturbation of the inputs within gamma_{k} changes its shape"
                break
            if not np.array_equal(np.isfinite(a), np.isfinite(b)):
                tolerances[name] = f"a perturbation of the inputs within gamma_{k} changes its finite entries"
                break
            reach = max(reach, finite_norm(b - a))
        else:
            tolerances[name] = 10.0 * reach + k * EPS * finite_norm(a)
    return tolerances


def compare(native, other, tolerances):
    """Rows (field, largest |difference|, its tolerance) and the faults
    found."""
    rows, faults = [], []
    if type(other) is not type(native):
        faults.append(f"answered {type(other).__name__} where native answers {type(native).__name__}")
        return rows, faults
    found = {n: (b, e) for n, b, e in numeric_fields(other)}
    reshaped = []
    for field, a, exact in numeric_fields(native):
        b, other_exact = found[field]
        if a is None:
            if other_exact != exact:
                faults.append(f"{field} differs")
            continue
        if not isinstance(tolerances, str) and isinstance(tolerances[field], str):
            # Decided by rounding: its shape and non-finite entries may
            # differ as well.
            continue
        if b.shape != a.shape:
            reshaped.append(f"{field} {b.shape} where native's is {a.shape}")
            continue
        if not (np.array_equal(np.isfinite(a), np.isfinite(b))
                and np.array_equal(a[~np.isfinite(a)], b[~np.isfinite(b)], equal_nan=True)):
            faults.append(f"{field} has other non-finite entries")
            continue
        difference = finite_norm(b - a)
        if isinstance(tolerances, str):
            continue
        rows.append((field, difference, tolerances[field]))
        if difference > tolerances[field]:
            faults.append(f"{field}: |difference| {difference:.3g} beyond its tolerance {tolerances[field]:.3g}")
    if reshaped:
        faults.append(f"{len(reshaped)} fields of other shapes than native's, {reshaped[0]}")
    return rows, faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--families", nargs="+", default=list(FAMILIES))
    parser.add_argument("--table", help="write every request's field comparison to this file")
    args = parser.parse_args()
    families = ["native"] + [f for f in args.families if f != "native"]

    # One set of request bytes for every server: the requests built from a
    # server's own fit come from the native family's.
    with vc.VornServer(args.binary, env=server_environment("native", "default")) as server:
        named_requests = list(dr.requests(server))
    names = [name for name, _ in named_requests]

    status = 0
    dumps = {}
    for family in families:
        for threads in THREADS:
            dumps[family, threads] = answers(args.binary, family, threads, named_requests)
        differing = [name for name, one, default in zip(names, *(dumps[family, t] for t in THREADS))
                     if masked(one) != masked(default)]
        for name in differing:
            print(f"{family}: {name} answers other bytes at one thread and at default threads")
        print(f"{family}: {len(names) - len(differing)} of {len(names)} answers the same bytes at one thread "
              "and at default threads", flush=True)
        status = 1 if differing else status

    native = [decoded(data) for data in dumps["native", "default"]]
    rng = np.random.RandomState(7)
    tolerances = {}
    with vc.VornServer(args.binary, env=server_environment("native", "default")) as server:
        for (name, request), answer in zip(named_requests, native):
            if isinstance(answer, vc.ErrorResponse):
                continue
            k = largest_extent(request)
            perturbed_answers = [decoded(answer_bytes(server, perturbed_request(request, rng)))
                                 for _ in range(PERTURBATIONS)]
            tolerances[name] = field_tolerances(answer, perturbed_answers, k)

    table = []
    summary = {}
    for family in families[1:]:
        for (name, request), answer, data in zip(named_requests, native, dumps[family, "default"]):
            other = decoded(data)
            if isinstance(answer, vc.ErrorResponse):
                if masked(data) != masked(dumps["native", "default"][names.index(name)]):
                    print(f"{family}: {name}: {getattr(other, 'message', type(other).__name__)!r} where native "
                          f"refuses with {answer.message!r}")
                    status = 1
                continue
            if isinstance(tolerances[name], str):
                print(f"{family}: {name}: numbers not compared, {tolerances[name]}")
            else:
                reasons = {}
                for field, reason in tolerances[name].items():
                    if isinstance(reason, str):
                        reasons.setdefault(reason, []).append(field)
                for reason, fields in reasons.items():
                    print(f"{family}: {name}: no tolerance for {', '.join(fields)}: {reason}")
            rows, faults = compare(answer, other, tolerances[name])
            for fault in faults:
                print(f"{family}: {name}: {fault}")
                status = 1
            for field, difference, tolerance in rows:
                ratio = difference / tolerance if difference > 0 else 0.0
                table.append((family, name, field, difference, tolerance, ratio))
                key = (type(answer).__name__, field)
                if ratio >= summary.get(key, (-1.0,))[0]:
                    summary[key] = (ratio, difference, tolerance, family, name)

    print(f"\n{'field':58} {'worst |diff|/tol':>16} {'|diff|':>10} {'tol':>10}  at")
    for (kind, field), (ratio, difference, tolerance, family, name) in sorted(summary.items()):
        print(f"{kind + '.' + field:58} {ratio:16.3g} {difference:10.3g} {tolerance:10.3g}  {family} {name}")
    if args.table:
        with open(args.table, "w") as out:
            for row in table:
                out.write("{} {} {} {:.6g} {:.6g} {:.6g}\n".format(*row))
    return status


if __name__ == "__main__":
    sys.exit(main())
