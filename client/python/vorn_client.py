"""Client of the vorn computation server, protocol v1.

Messages are dataclasses whose fields are in wire order; arrays are numpy
arrays (float64 vectors and matrices, int64 index vectors). Every request and
response kind can be encoded and decoded, independently of the server's own
codec, so tests can check the server's bytes against this module.

    with VornServer() as vorn:                       # starts $VORN_BINARY
        answer = vorn.call(FitBayesianGlmRequest(x, y))

Matrices that describe samples hold one sample per row: n training samples,
m prediction points, p or d features, q regressors. Every field has a
default (0, false, or an empty array), so a request names only what it sets.
Enumerated fields decode to their enumeration (LossLink, Regularizer,
CovarianceFunction, DistributionFunction) and accept a plain int too; a value
outside the enumeration stays an int.

Connection.call raises RefusedInputError for a request the server refuses
before computing (shapes, non-finite values, unsupported settings, more
memory than it may take) and InternalFailureError for a computation that
failed on the way; both are VornError.

A message is a 10-byte header (u16 version 1, u64 body length, little-endian)
and a body: the kind byte, then the fields.
"""

import dataclasses
import enum
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import typing

import numpy as np

PROTOCOL_VERSION = 1
HEADER = struct.Struct("<HQ")


class LossLink(enum.IntEnum):
    """FitGlmRequest.loss_link: the loss and what the targets are."""
    # Squared error; the targets are real responses (K' = 1 predictor).
    L2 = 0
    # Softmax over K classes with one linear predictor per class (K' = K);
    # with a bias the last class has none. Targets are class labels.
    MULTINOMIAL_LOGISTIC = 1
    # Softmax with the last class as reference, its predictor fixed at 0
    # (K' = K - 1).
    MULTINOMIAL_LOGISTIC_BASELINE = 2


class Regularizer(enum.IntEnum):
    """FitGlmRequest.regularizer: the penalty, and with it dense or sparse fit."""
    # Dense fit, one hyperparameter theta: theta^2 times the sum of squared
    # feature weights (the bias is not penalized). Answer: FitGlmResponse.
    RIDGE = 0
    # Refused ("invalid regularizer").
    RESERVED_SPARSE = 1
    # Sparse fit, hyperparameters (alpha, beta): alpha^2 sum |w| + beta^2 sum
    # w^2 over the feature weights. Answer: FitSparseGlmResponse.
    PSEUDO_ELASTIC_NET = 2


class CovarianceFunction(enum.IntEnum):
    """The Gaussian-process kernel, with length scale l."""
    # Squared exponential, exp(-|x - x'|^2 / (2 l^2)) in the distance r.
    RBF = 0
    # Exponential, exp(-|x - x'| / l).
    POWER1 = 1


class DistributionFunction(enum.IntEnum):
    """Selector of BayesianGpPredPdfRequest; any other value means density."""
    PDF = 0
    CDF = 1
    QUANTILE = 2


class DecodeError(ValueError):
    """Bytes that do not hold a complete message of a known kind."""


class ConnectionClosed(EOFError):
    """The server closed the connection before a whole message arrived."""


class VornError(RuntimeError):
    """An error_response, raised by Connection.call; str() is its message."""


class RefusedInputError(VornError):
    """The server refused the request before computing: a field's shape or
    values (the message names the field), an unsupported setting or
    hyperparameter count, or more memory than a request may take. Mending the
    request can make it succeed."""


class InternalFailureError(VornError):
    """The computation failed on the way: a fit that could not proceed (an
    optimizer or solver failure, a singular system) or an internal failure
    (a panic or a failed assertion, also written to the server's standard
    error)."""


# Messages of refusals that name no field.
_REFUSALS = ("incorrect number of hyperparameters", "invalid regularizer", "unsupported regularizer",
             "invalid_target_error", "serialization_error")


def is_refused_input(request, message):
    """Whether an error_response's message refuses the request's input: the
    server's input checks name the field they refuse first ("feature_matrix
    has 20 rows but ...", "the predictor's weights ...") or say how much
    memory the request needs ("... needs about ..."); a few refusals have
    fixed texts."""
    if message in _REFUSALS or " needs about " in message:
        return True
    subject = message[4:] if message.startswith("the ") else message
    name = re.match(r"[a-z_0-9]*", subject).group(0)
    return name in {f.name for f in dataclasses.fields(request)} and subject[len(name):len(name) + 1] in (" ", "'")


# ---------------------------------------------------------------------------
# Field encodings


class _Input:
    def __init__(self, data):
        self.data = memoryview(bytes(data))
        self.position = 0

    def take(self, n):
        if n < 0 or n > len(self.data) - self.position:
            raise DecodeError("input ends before the field")
        chunk = self.data[self.position:self.position + n]
        self.position += n
        return chunk

    def unpack(self, fmt):
        s = struct.Struct(fmt)
        return s.unpack(self.take(s.size))

    def array(self, count, dtype):
        """The next count elements of dtype, as an array of their own."""
        dtype = np.dtype(dtype)
        return np.frombuffer(self.take(count * dtype.itemsize), dtype=dtype).copy()

    def remaining(self):
        return len(self.data) - self.position


class _Codec(typing.NamedTuple):
    encode: typing.Callable
    decode: typing.Callable
    default: typing.Callable


def _u64(out, n):
    out += struct.pack("<Q", n)


def _count(inp, element_size):
    (n,) = inp.unpack("<Q")
    if n * element_size > inp.remaining():
        raise DecodeError("count beyond the input")
    return n


def _enc_vector(dtype):
    def encode(out, value):
        a = np.ascontiguousarray(value, dtype=dtype)
        if a.ndim != 1:
            raise ValueError("a vector must be one-dimensional")
        _u64(out, a.shape[0])
        out += a.tobytes()
    return encode


def _dec_vector(dtype):
    size = np.dtype(dtype).itemsize

    def decode(inp):
        return inp.array(_count(inp, size), dtype)
    return decode


def _enc_matrix(out, value):
    a = np.asarray(value, dtype="<f8")
    if a.ndim != 2:
        raise ValueError("a matrix must be two-dimensional")
    _u64(out, a.shape[0])
    _u64(out, a.shape[1])
    out += a.tobytes(order="F")


def _dec_matrix(inp):
    rows, columns = inp.unpack("<QQ")
    if rows * columns * 8 > inp.remaining():
        raise DecodeError("extents beyond the input")
    flat = np.frombuffer(inp.take(rows * columns * 8), dtype="<f8")
    return flat.reshape((rows, columns), order="F").copy()


def _enc_symmetric(out, value):
    # Only the lower triangle is significant; the upper one is its mirror.
    a = np.asarray(value, dtype="<f8")
    if a.ndim != 2 or a.shape[0] != a.shape[1]:
        raise ValueError("a symmetric matrix must be square")
    _enc_matrix(out, np.tril(a) + np.tril(a, -1).T)


def _enc_u8(out, value):
    out += struct.pack("<B", int(value))


def _enc_bool(out, value):
    out += b"\x01" if value else b"\x00"


def _enc_bytes(out, value):
    _u64(out, len(value))
    out += bytes(value)


def _dec_bytes(inp):
    return bytes(inp.take(_count(inp, 1)))


def _enc_string(out, value):
    _enc_bytes(out, value.encode("utf-8"))


def _dec_string(inp):
    return _dec_bytes(inp).decode("utf-8", errors="replace")


def _scalar(fmt, default):
    s = struct.Struct(fmt)
    return _Codec(lambda out, v: out.__iadd__(s.pack(v)), lambda inp: inp.unpack(fmt)[0], lambda: default)


def _empty_vector():
    return np.zeros(0)


def _empty_index_vector():
    return np.zeros(0, dtype=np.int64)


def _empty_matrix():
    return np.zeros((0, 0))


def _enumeration(kind):
    """A u8 holding a value of `kind`: decoded to its member when it has one,
    to a plain int otherwise (the server receives any byte)."""
    def decode(inp):
        (value,) = inp.unpack("<B")
        return kind(value) if value in kind._value2member_map_ else value
    return _Codec(_enc_u8, decode, lambda: kind(0))


U8 = _Codec(_enc_u8, lambda inp: inp.unpack("<B")[0], lambda: 0)
BOOL = _Codec(_enc_bool, lambda inp: inp.unpack("<B")[0] != 0, lambda: False)
I64 = _scalar("<q", 0)
F64 = _scalar("<d", 0.0)
VECTOR = _Codec(_enc_vector("<f8"), _dec_vector("<f8"), _empty_vector)
INDEX_VECTOR = _Codec(_enc_vector("<i8"), _dec_vector("<i8"), _empty_index_vector)
MATRIX = _Codec(_enc_matrix, _dec_matrix, _empty_matrix)
SYMMETRIC_MATRIX = _Codec(_enc_symmetric, _dec_matrix, _empty_matrix)
BYTES = _Codec(_enc_bytes, _dec_bytes, bytes)
STRING = _Codec(_enc_string, _dec_string, str)


@dataclasses.dataclass
class SparseVector:
    """Alternative 1 of a warm start: values and their indices."""
    values: np.ndarray = dataclasses.field(default_factory=_empty_vector)
    indices: np.ndarray = dataclasses.field(default_factory=_empty_index_vector)


def _enc_warm_start(out, value):
    if isinstance(value, SparseVector):
        _enc_u8(out, 1)
        VECTOR.encode(out, value.values)
        INDEX_VECTOR.encode(out, value.indices)
    else:
        _enc_u8(out, 0)
        VECTOR.encode(out, value)


def _dec_warm_start(inp):
    (index,) = inp.unpack("<B")
    if index == 0:
        return VECTOR.decode(inp)
    if index == 1:
        return SparseVector(VECTOR.decode(inp), INDEX_VECTOR.decode(inp))
    raise DecodeError(f"warm start alternative {index}")


WARM_START = _Codec(_enc_warm_start, _dec_warm_start, _empty_vector)


@dataclasses.dataclass
class CompressedRowMatrix:
    """Sparse matrix: nonzeros row by row, their column indices, rows + 1 offsets."""
    rows: int = 0
    columns: int = 0
    values: np.ndarray = dataclasses.field(default_factory=_empty_vector)
    column_indices: np.ndarray = dataclasses.field(default_factory=_empty_index_vector)
    row_offsets: np.ndarray = dataclasses.field(default_factory=lambda: np.zeros(1, dtype=np.int64))

    def to_dense(self):
        dense = np.zeros((self.rows, self.columns))
        for r in range(self.rows):
            for k in range(self.row_offsets[r], self.row_offsets[r + 1]):
                dense[r, self.column_indices[k]] = self.values[k]
        return dense


def _enc_sparse(out, value):
    values = np.ascontiguousarray(value.values, dtype="<f8")
    _u64(out, value.rows)
    _u64(out, value.columns)
    _u64(out, values.shape[0])
    out += values.tobytes()
    out += np.ascontiguousarray(value.column_indices, dtype="<i8").tobytes()
    out += np.ascontiguousarray(value.row_offsets, dtype="<i8").tobytes()


def _dec_sparse(inp):
    rows, columns, nnz = inp.unpack("<QQQ")
    if nnz * 16 + (rows + 1) * 8 > inp.remaining():
        raise DecodeError("counts beyond the input")
    values = inp.array(nnz, "<f8")
    column_indices = inp.array(nnz, "<i8")
    row_offsets = inp.array(rows + 1, "<i8")
    return CompressedRowMatrix(rows, columns, values, column_indices, row_offsets)


SPARSE_MATRIX = _Codec(_enc_sparse, _dec_sparse, CompressedRowMatrix)
LOSS_LINK = _enumeration(LossLink)
REGULARIZER = _enumeration(Regularizer)
COVARIANCE_FUNCTION = _enumeration(CovarianceFunction)
DISTRIBUTION_FUNCTION = _enumeration(DistributionFunction)


def unpack_lower_triangle(packed):
    """The n x n lower-triangular matrix whose lower triangle `packed` holds
    column by column (n(n+1)/2 values): the layout of the Cholesky factors
    and of the predictive precision factor the server sends."""
    packed = np.asarray(packed, dtype=float)
    n = int((np.sqrt(8 * packed.shape[0] + 1) - 1) // 2)
    if n * (n + 1) // 2 != packed.shape[0]:
        raise ValueError(f"{packed.shape[0]} values pack no lower triangle")
    lower = np.zeros((n, n))
    # The upper triangle's indices in row order are the lower one's in
    # column order.
    lower.T[np.triu_indices(n)] = packed
    return lower


def _field(codec):
    return dataclasses.field(default_factory=codec.default, metadata={"codec": codec})


# ---------------------------------------------------------------------------
# Requests (kind = position in REQUEST_TYPES)


@dataclasses.dataclass
class FitGlmRequest:
    """A regularized GLM fit (kind 0), answered by FitGlmResponse for the
    ridge and FitSparseGlmResponse for the pseudo elastic net.

    loss_link: LossLink; 0 (L2) is a regression, any other value a
        classification whose targets are class labels (K distinct values).
    regularizer: Regularizer; ridge (dense) or pseudo elastic net (sparse).
    normalize_features: centre each feature column and scale it to unit
        Euclidean norm before the fit, so that the penalty treats the
        features alike; weights are answered on the features' own scale.
    with_bias: fit an intercept per linear predictor (never penalized).
    feature_matrix: n x p, one sample per row.
    target_vector: n responses, or n class labels.
    hyperparameter_vector: ridge: empty to let the server choose theta by
        minimizing the approximate leave-one-out (ALO-CV) loss, or (theta,)
        to fix it; the penalty is theta^2 sum w_j^2 over the feature weights
        of the (normalized) design. The sparse fit always chooses (alpha,
        beta) itself and ignores this field.
    warm_start: a vector or a SparseVector; decoded, not used by either fit.
    """
    loss_link: LossLink = _field(LOSS_LINK)
    regularizer: Regularizer = _field(REGULARIZER)
    normalize_features: bool = _field(BOOL)
    with_bias: bool = _field(BOOL)
    feature_matrix: np.ndarray = _field(MATRIX)
    target_vector: np.ndarray = _field(VECTOR)
    hyperparameter_vector: np.ndarray = _field(VECTOR)
    warm_start: typing.Union[np.ndarray, SparseVector] = _field(WARM_START)


@dataclasses.dataclass
class FitBayesianGlmRequest:
    """Bayesian linear regression with the ridge hyperparameter integrated
    out (kind 1): feature_matrix n x p, target_vector n."""
    feature_matrix: np.ndarray = _field(MATRIX)
    target_vector: np.ndarray = _field(VECTOR)


@dataclasses.dataclass
class FitGlmMapRequest:
    """Binary logistic regression at the posterior maximum under the
    Jeffreys prior (kind 2): feature_matrix n x d, target_vector n (0 is the
    negative class, any other value the positive one).
    """
    feature_matrix: np.ndarray = _field(MATRIX)
    target_vector: np.ndarray = _field(VECTOR)


@dataclasses.dataclass
class FitGpRegressionMapRequest:
    """A Gaussian process fitted at the maximum of its marginal posterior
    (kind 3), with covariance s^2 (k_l(x, x') + eta [x = x']) and a mean
    H beta.

    covariance_function: CovarianceFunction, the kernel k_l.
    reserved_vector: never read.
    feature_matrix: n x d.
    regressor_matrix: n x q regressors of the mean (q < n), or empty for
        none; a column of ones is a constant mean.
    target_vector: n.
    hyperparameter_vector: start point (l, eta), natural values, or empty
        for (2, 0.05); entries after the second are ignored.
    log_parameter_posterior: optimize the posterior of (ln l, ln eta)
        instead of that of (l, eta).
    """
    covariance_function: CovarianceFunction = _field(COVARIANCE_FUNCTION)
    reserved_vector: np.ndarray = _field(VECTOR)
    feature_matrix: np.ndarray = _field(MATRIX)
    regressor_matrix: np.ndarray = _field(MATRIX)
    target_vector: np.ndarray = _field(VECTOR)
    hyperparameter_vector: np.ndarray = _field(VECTOR)
    log_parameter_posterior: bool = _field(BOOL)


@dataclasses.dataclass
class PredictGpRegressionMapRequest:
    """Predictions of a GP MAP fit at m new points (kind 4). The fields
    marked "fit" are copied from its FitGpRegressionMapResponse; the kernel
    and the training features must be those of the fit.

    s_squared: fit. covariance_function: the fit's kernel.
    reserved_vector: never read.
    hyperparameter_vector: exactly (length_scale, noise_ratio) of the fit.
    feature_matrix: n x d, the training samples.
    prediction_feature_matrix: m x d.
    prediction_regressor_matrix: m x q, or empty without regressors.
    alpha_vector (n), whitened_regressor_matrix (n x q), beta_vector (q),
    cholesky_factor (n(n+1)/2): fit.
    compute_pdf: also compute the joint predictive density (a Student-t)
        of the m points.
    """
    s_squared: float = _field(F64)
    covariance_function: CovarianceFunction = _field(COVARIANCE_FUNCTION)
    reserved_vector: np.ndarray = _field(VECTOR)
    hyperparameter_vector: np.ndarray = _field(VECTOR)
    feature_matrix: np.ndarray = _field(MATRIX)
    prediction_feature_matrix: np.ndarray = _field(MATRIX)
    prediction_regressor_matrix: np.ndarray = _field(MATRIX)
    alpha_vector: np.ndarray = _field(VECTOR)
    whitened_regressor_matrix: np.ndarray = _field(MATRIX)
    beta_vector: np.ndarray = _field(VECTOR)
    cholesky_factor: np.ndarray = _field(VECTOR)
    compute_pdf: bool = _field(BOOL)


@dataclasses.dataclass
class FitBayesianGpRegressionRequest:
    """A Gaussian process with its hyperparameters integrated out over an
    adaptive sparse-grid approximation of their posterior (kind 5).

    interpolation_tolerance: tolerance of that approximation (positive).
    covariance_function: CovarianceFunction. reserved_vector: never read.
    feature_matrix: n x d. regressor_matrix: n x q, or empty.
    target_vector: n.
    hyperparameter_vector: start point (ln l, ln eta), or empty for
        (ln 2, ln 0.05).
    """
    interpolation_tolerance: float = _field(F64)
    covariance_function: CovarianceFunction = _field(COVARIANCE_FUNCTION)
    reserved_vector: np.ndarray = _field(VECTOR)
    feature_matrix: np.ndarray = _field(MATRIX)
    regressor_matrix: np.ndarray = _field(MATRIX)
    target_vector: np.ndarray = _field(VECTOR)
    hyperparameter_vector: np.ndarray = _field(VECTOR)


@dataclasses.dataclass
class PredictBayesianGpRegressionRequest:
    """Predictions of a Bayesian GP fit at m new points (kind 6).

    covariance_function: the fit's kernel. reserved_vector: never read.
    feature_matrix: n x d, the fit's training samples.
    prediction_feature_matrix: m x d.
    prediction_regressor_matrix: m x q, or empty.
    predictor: the fit response's predictor blob, unchanged.
    compute_pdfs: also answer each point's Student-t mixture.
    """
    covariance_function: CovarianceFunction = _field(COVARIANCE_FUNCTION)
    reserved_vector: np.ndarray = _field(VECTOR)
    feature_matrix: np.ndarray = _field(MATRIX)
    prediction_feature_matrix: np.ndarray = _field(MATRIX)
    prediction_regressor_matrix: np.ndarray = _field(MATRIX)
    predictor: bytes = _field(BYTES)
    compute_pdfs: bool = _field(BOOL)


@dataclasses.dataclass
class BayesianGpPredPdfRequest:
    """Evaluates each new point's predictive mixture at x (kind 7).

    distribution_function: DistributionFunction (other values: density).
    degrees_of_freedom: of the Student-t components, n - q of the fit.
    prediction_pdfs: 3K x m, from PredictBayesianGpRegressionResponse.
    x: the argument.
    """
    distribution_function: DistributionFunction = _field(DISTRIBUTION_FUNCTION)
    degrees_of_freedom: int = _field(I64)
    prediction_pdfs: np.ndarray = _field(MATRIX)
    x: float = _field(F64)


REQUEST_TYPES = (FitGlmRequest, FitBayesianGlmRequest, FitGlmMapRequest, FitGpRegressionMapRequest,
                 PredictGpRegressionMapRequest, FitBayesianGpRegressionRequest,
                 PredictBayesianGpRegressionRequest, BayesianGpPredPdfRequest)

# ---------------------------------------------------------------------------
# Responses (kind = position in RESPONSE_TYPES)


@dataclasses.dataclass
class ErrorResponse:
    """The answer to every failure (kind 0); message says what failed."""
    message: str = _field(STRING)


@dataclasses.dataclass
class FitGlmResponse:
    """A dense GLM fit (kind 1), with K' linear predictors: 1 for a
    regression, K or K - 1 for a classification (see LossLink).

    hyperparameter_vector: (theta,), chosen or given.
    aloocv_value: the mean ALO-CV loss per observation.
    aloocv_loss_vector: n per-observation ALO-CV losses.
    weight_matrix: p x K', one column per linear predictor, on the scale of
        the features as sent: the predictors of samples X are
        X @ weight_matrix + bias_vector.
    bias_vector: K' intercepts (0 without a bias).
    """
    hyperparameter_vector: np.ndarray = _field(VECTOR)
    aloocv_value: float = _field(F64)
    aloocv_loss_vector: np.ndarray = _field(VECTOR)
    weight_matrix: np.ndarray = _field(MATRIX)
    bias_vector: np.ndarray = _field(VECTOR)


@dataclasses.dataclass
class FitSparseGlmResponse:
    """A sparse GLM fit (kind 2), with R linear predictors: 1 for a
    regression, K for every classification link.

    hyperparameter_vector: (alpha, beta) found by the fit.
    aloocv_value, aloocv_loss_vector: as in FitGlmResponse.
    weight_matrix: CompressedRowMatrix R x p, one row per linear predictor
        (the transpose of the dense layout): the predictors of samples X are
        X @ weight_matrix.to_dense().T + bias_vector.
    bias_vector: R intercepts.
    warm_start: what the fit leaves there.
    """
    hyperparameter_vector: np.ndarray = _field(VECTOR)
    aloocv_value: float = _field(F64)
    aloocv_loss_vector: np.ndarray = _field(VECTOR)
    weight_matrix: CompressedRowMatrix = _field(SPARSE_MATRIX)
    bias_vector: np.ndarray = _field(VECTOR)
    warm_start: typing.Union[np.ndarray, SparseVector] = _field(WARM_START)


@dataclasses.dataclass
class FitBayesianGlmResponse:
    """weight_vector: p, the posterior mean; covariance_matrix: p x p;
    noise_variance: the posterior mean of the noise variance."""
    weight_vector: np.ndarray = _field(VECTOR)
    covariance_matrix: np.ndarray = _field(SYMMETRIC_MATRIX)
    noise_variance: float = _field(F64)


@dataclasses.dataclass
class FitGlmMapResponse:
    """weight_vector: d, at the posterior maximum; hessian_matrix: d x d."""
    weight_vector: np.ndarray = _field(VECTOR)
    hessian_matrix: np.ndarray = _field(SYMMETRIC_MATRIX)


@dataclasses.dataclass
class FitGpRegressionMapResponse:
    """A GP MAP fit (kind 5); all but the first four fields feed
    PredictGpRegressionMapRequest.

    length_scale (l), noise_ratio (eta): the hyperparameters at the optimum.
    s_squared: S^2, the scale of the Student-t predictive distribution.
    hessian_matrix: 2 x 2, of the optimized objective at the optimum.
    alpha_vector: n. whitened_regressor_matrix: n x q, L^-1 H.
    beta_vector: q, the regression coefficients of the mean.
    cholesky_factor: n(n+1)/2, the packed lower factor L of k_l + eta I
        (column by column; see unpack_lower_triangle).
    """
    length_scale: float = _field(F64)
    noise_ratio: float = _field(F64)
    s_squared: float = _field(F64)
    hessian_matrix: np.ndarray = _field(SYMMETRIC_MATRIX)
    alpha_vector: np.ndarray = _field(VECTOR)
    whitened_regressor_matrix: np.ndarray = _field(MATRIX)
    beta_vector: np.ndarray = _field(VECTOR)
    cholesky_factor: np.ndarray = _field(VECTOR)


@dataclasses.dataclass
class PredictGpRegressionMapResponse:
    """Predictions of a GP MAP fit (kind 6).

    pdf_log_normalizer: the log normalizer of the joint predictive density
        (0 without compute_pdf).
    prediction_mean_vector: m.
    prediction_pdf_matrix: the lower Cholesky factor of the predictive
        precision, packed column by column (m(m+1)/2; empty without
        compute_pdf); prediction_pdf_factor() gives it as an m x m matrix.
    """
    pdf_log_normalizer: float = _field(F64)
    prediction_mean_vector: np.ndarray = _field(VECTOR)
    prediction_pdf_matrix: np.ndarray = _field(VECTOR)

    def prediction_pdf_factor(self):
        """The m x m lower-triangular factor that prediction_pdf_matrix packs
        (0 x 0 without compute_pdf)."""
        return unpack_lower_triangle(self.prediction_pdf_matrix)


@dataclasses.dataclass
class FitBayesianGpRegressionResponse:
    """A Bayesian GP fit (kind 7) with K retained hyperparameter points.

    log_length_scale, log_noise_ratio: the posterior mode (ln l, ln eta).
    weight_vector: K weights of the retained points.
    s_squared_vector: K. beta_scale_matrix, beta_matrix: q x K.
    predictor: blob for PredictBayesianGpRegressionRequest (see
        decode_bayesian_gp_predictor).
    point_matrix: 2 x K, the retained points (ln l, ln eta).
    pdf_node_vector (100), cdf_node_vector (101): nodes t in [-1, 1] of the
        marginals; a marginal's value at t belongs to the coordinate
        mode + (upper - lower) / 2 t + (lower + upper) / 2.
    log_length_scale_lower, _upper: the ln l marginal's range, as offsets
        from the mode; log_length_scale_pdf_vector and _cdf_vector its
        density (integral 1 over t) and distribution function at the nodes.
    log_noise_ratio_*: the same for ln eta.
    """
    log_length_scale: float = _field(F64)
    log_noise_ratio: float = _field(F64)
    weight_vector: np.ndarray = _field(VECTOR)
    s_squared_vector: np.ndarray = _field(VECTOR)
    beta_scale_matrix: np.ndarray = _field(MATRIX)
    beta_matrix: np.ndarray = _field(MATRIX)
    predictor: bytes = _field(BYTES)
    point_matrix: np.ndarray = _field(MATRIX)
    pdf_node_vector: np.ndarray = _field(VECTOR)
    cdf_node_vector: np.ndarray = _field(VECTOR)
    log_length_scale_lower: float = _field(F64)
    log_length_scale_upper: float = _field(F64)
    log_length_scale_pdf_vector: np.ndarray = _field(VECTOR)
    log_length_scale_cdf_vector: np.ndarray = _field(VECTOR)
    log_noise_ratio_lower: float = _field(F64)
    log_noise_ratio_upper: float = _field(F64)
    log_noise_ratio_pdf_vector: np.ndarray = _field(VECTOR)
    log_noise_ratio_cdf_vector: np.ndarray = _field(VECTOR)


@dataclasses.dataclass
class PredictBayesianGpRegressionResponse:
    """prediction_mean_vector: m. prediction_pdfs: 3K x m (empty without
    compute_pdfs): column i holds K triples (weight, location, scale) of new
    point i's Student-t mixture, one per retained point.
    """
    prediction_mean_vector: np.ndarray = _field(VECTOR)
    prediction_pdfs: np.ndarray = _field(MATRIX)


@dataclasses.dataclass
class BayesianGpPredPdfResponse:
    """value_vector: m, one value per column of prediction_pdfs."""
    value_vector: np.ndarray = _field(VECTOR)


RESPONSE_TYPES = (ErrorResponse, FitGlmResponse, FitSparseGlmResponse, FitBayesianGlmResponse, FitGlmMapResponse,
                  FitGpRegressionMapResponse, PredictGpRegressionMapResponse, FitBayesianGpRegressionResponse,
                  PredictBayesianGpRegressionResponse, BayesianGpPredPdfResponse)

# ---------------------------------------------------------------------------
# The predictor blob of a Bayesian GP fit (FitBayesianGpRegressionResponse
# .predictor, sent back unchanged in PredictBayesianGpRegressionRequest)


@dataclasses.dataclass
class BayesianGpPredictor:
    """K retained hyperparameter points of n training samples and p regressors:
    points 2 x K (ln l, ln eta), weights K, cholesky_factors n(n+1)/2 x K (the
    packed lower factor of K + eta I, column by column), s_squared K, beta
    p x K, alpha n x K and whitened n x p x K (L^-1 H^T at each point)."""
    points: np.ndarray
    weights: np.ndarray
    cholesky_factors: np.ndarray
    s_squared: np.ndarray
    beta: np.ndarray
    alpha: np.ndarray
    whitened: np.ndarray


def _enc_array3(out, value):
    a = np.asarray(value, dtype="<f8")
    if a.ndim != 3:
        raise ValueError("a three-dimensional array is needed")
    for extent in a.shape:
        _u64(out, extent)
    out += a.tobytes(order="F")


def _dec_array3(inp):
    extents = inp.unpack("<QQQ")
    count = int(np.prod(extents, dtype=object))
    if count * 8 > inp.remaining():
        raise DecodeError("extents beyond the input")
    return np.frombuffer(inp.take(count * 8), dtype="<f8").reshape(extents, order="F").copy()


def encode_bayesian_gp_predictor(predictor):
    """The blob of a predictor: each array's extents as u64, then its elements
    column-major, in field order."""
    out = bytearray()
    MATRIX.encode(out, predictor.points)
    VECTOR.encode(out, predictor.weights)
    MATRIX.encode(out, predictor.cholesky_factors)
    VECTOR.encode(out, predictor.s_squared)
    MATRIX.encode(out, predictor.beta)
    MATRIX.encode(out, predictor.alpha)
    _enc_array3(out, predictor.whitened)
    return bytes(out)


def decode_bayesian_gp_predictor(blob):
    """The predictor a blob holds; bytes after its last field are a DecodeError."""
    inp = _Input(blob)
    fields = [MATRIX.decode(inp), VECTOR.decode(inp), MATRIX.decode(inp), VECTOR.decode(inp), MATRIX.decode(inp),
              MATRIX.decode(inp), _dec_array3(inp)]
    if inp.remaining():
        raise DecodeError(f"{inp.remaining()} bytes after the predictor")
    return BayesianGpPredictor(*fields)


# ---------------------------------------------------------------------------
# Bodies and frames


def _encode(types, message):
    kind = types.index(type(message))
    out = bytearray(struct.pack("<B", kind))
    for f in dataclasses.fields(message):
        f.metadata["codec"].encode(out, getattr(message, f.name))
    return bytes(out)


def _decode(types, body, what):
    inp = _Input(body)
    (kind,) = inp.unpack("<B")
    if kind >= len(types):
        raise DecodeError(f"{what} kind {kind}")
    cls = types[kind]
    values = {f.name: f.metadata["codec"].decode(inp) for f in dataclasses.fields(cls)}
    return cls(**values), inp.position


def encode_request(request):
    """The body of a request: its kind byte, then its fields."""
    return _encode(REQUEST_TYPES, request)


def decode_request(body):
    """The request a body holds; bytes after its last field are ignored."""
    return _decode(REQUEST_TYPES, body, "request")[0]


def encode_response(response):
    return _encode(RESPONSE_TYPES, response)


def decode_response(body, allow_trailing=False):
    """The response a body holds; extra bytes are a DecodeError unless allowed."""
    message, consumed = _decode(RESPONSE_TYPES, body, "response")
    if consumed != len(body) and not allow_trailing:
        raise DecodeError(f"{len(body) - consumed} bytes after the response")
    return message


def frame(body, version=PROTOCOL_VERSION, body_length=None):
    """Header and body; version and body length may be overridden for tests."""
    return HEADER.pack(version, len(body) if body_length is None else body_length) + body


# ---------------------------------------------------------------------------
# Connections and the server process


class Connection:
    """One connection to the server; requests are answered strictly in turn."""

    def __init__(self, path, timeout=None):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self.socket.settimeout(timeout)
            self.socket.connect(path)
        except BaseException:
            self.socket.close()
            raise

    def close(self):
        self.socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send_bytes(self, data):
        self.socket.sendall(data)

    def shutdown_write(self):
        self.socket.shutdown(socket.SHUT_WR)

    def receive_exactly(self, n):
        chunks = []
        while n > 0:
            chunk = self.socket.recv(min(n, 1 << 20))
            if not chunk:
                raise ConnectionClosed("connection closed by the server")
            chunks.append(chunk)
            n -= len(chunk)
        return b"".join(chunks)

    def receive_frame(self):
        """(version, body) of the next message."""
        version, length = HEADER.unpack(self.receive_exactly(HEADER.size))
        return version, self.receive_exactly(length)

    def receive_response(self):
        version, body = self.receive_frame()
        if version != PROTOCOL_VERSION:
            raise DecodeError(f"response of version {version}")
        return decode_response(body)

    def is_closed_by_peer(self, wait=5.0):
        """True when the server has closed its end (reads end of input)."""
        previous = self.socket.gettimeout()
        self.socket.settimeout(wait)
        try:
            return self.socket.recv(1) == b""
        except (socket.timeout, BlockingIOError):
            return False
        except ConnectionResetError:
            return True
        finally:
            self.socket.settimeout(previous)

    def send(self, request):
        """Sends one request and returns its response (ErrorResponse included).

        A failure once bytes are on their way (a time-out, a connection
        closed or reset, a response that does not decode) closes this
        connection: whatever of the exchange is still in flight would
        otherwise be read as the answer to the next request."""
        data = frame(encode_request(request))
        try:
            self.send_bytes(data)
            return self.receive_response()
        except BaseException:
            self.close()
            raise

    def call(self, request):
        """Like send, but raises for an error_response: RefusedInputError when
        its message refuses the request's input, InternalFailureError
        otherwise (both VornError)."""
        response = self.send(request)
        if isinstance(response, ErrorResponse):
            refused = is_refused_input(request, response.message)
            raise (RefusedInputError if refused else InternalFailureError)(response.message)
        return response


class VornServer:
    """Runs the server binary on a socket in a fresh temporary directory.

    As a context manager it starts the binary and stops it (SIGTERM) on exit;
    send and call go through one connection opened on first use, connect()
    opens more. The binary is VORN_BINARY unless given.
    """

    def __init__(self, binary=None, extra_args=(), start_timeout=10.0, stderr=None, stdout=subprocess.DEVNULL,
                 request_timeout=60.0, **popen_args):
        self.binary = binary or os.environ.get("VORN_BINARY", "vorn")
        # Seconds that send and call wait for each response.
        self.request_timeout = request_timeout
        self.directory = tempfile.mkdtemp(prefix="vorn-")
        self.socket_path = os.path.join(self.directory, "vorn.sock")
        self.extra_args = list(extra_args)
        self.start_timeout = start_timeout
        self.popen_args = popen_args
        self.process = None
        # Standard error goes to a file of the directory unless the caller
        # gives a file descriptor or file object of its own.
        self._given_stderr = stderr
        # Standard output (trace lines) is dropped unless the caller takes it.
        self._stdout = stdout
        self._stderr = None
        self._connection = None

    def start(self):
        if self._given_stderr is None:
            self._stderr = open(os.path.join(self.directory, "stderr"), "w+b")
        self.process = subprocess.Popen(
            [self.binary, "--unix_domain_socket", self.socket_path, *self.extra_args],
            stdin=subprocess.DEVNULL, stdout=self._stdout,
            stderr=self._stderr if self._given_stderr is None else self._given_stderr, **self.popen_args)
        deadline = time.monotonic() + self.start_timeout
        # The socket file appears at bind, a moment before the server listens:
        # it is ready once a connection is accepted (the probe then closes,
        # which the server takes as a quiet end of a session).
        while not self._accepts_connections():
            if self.process.poll() is not None:
                raise RuntimeError(f"vorn exited with status {self.process.returncode}: {self.stderr_text()}")
            if time.monotonic() > deadline:
                raise RuntimeError("vorn did not start listening on its socket")
            time.sleep(0.01)
        return self

    def _accepts_connections(self):
        if not os.path.exists(self.socket_path):
            return False
        try:
            Connection(self.socket_path, timeout=1.0).close()
        except (ConnectionRefusedError, FileNotFoundError):
            return False
        return True

    def connect(self, timeout=60.0):
        return Connection(self.socket_path, timeout)

    @property
    def connection(self):
        if self._connection is None:
            self._connection = self.connect(self.request_timeout)
        return self._connection

    def send(self, request):
        return self._through_connection(Connection.send, request)

    def call(self, request):
        return self._through_connection(Connection.call, request)

    def _through_connection(self, method, request):
        # A connection that failed in mid-exchange has closed itself; the
        # next request opens a fresh one.
        try:
            return method(self.connection, request)
        except (OSError, EOFError, DecodeError):
            if self._connection is not None:
                self._connection.close()
                self._connection = None
            raise

    def stderr_text(self):
        if self._stderr is None:
            return ""
        self._stderr.flush()
        with open(self._stderr.name, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def stop(self, sig=signal.SIGTERM, timeout=10.0):
        """Sends the signal and returns the exit status."""
        if self._connection is not None:
            self._connection.close()
            self._connection = None
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.stop()
        if self._stderr is not None:
            self._stderr.close()
        shutil.rmtree(self.directory, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()
