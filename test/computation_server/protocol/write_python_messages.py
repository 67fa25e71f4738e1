"""Writes one body of every request and response kind, encoded by the Python
client, into python_messages/. message_compatibility_test.cpp decodes the
requests with the server's codec and compares the server's encoding of the
same responses with these bytes. Run from this directory:

    PYTHONPATH=../../../client/python /usr/bin/python3 write_python_messages.py

Matrix m(r, c, s) holds s + i + j r at (i, j); vector v(n, s) holds s + i.
"""

import os

import numpy as np

import vorn_client as vc


def m(rows, columns, start):
    return (start + np.arange(rows * columns, dtype=float)).reshape((rows, columns), order="F")


def v(n, start):
    return start + np.arange(n, dtype=float)


def idx(*values):
    return np.array(values, dtype=np.int64)


def symmetric(n, start):
    lower = np.tril(m(n, n, start))
    return lower + np.tril(lower, -1).T


REQUESTS = [
    vc.FitGlmRequest(2, 1, True, False, m(3, 2, 1), v(3, 10), v(2, 20), vc.SparseVector(v(2, 30), idx(4, 7))),
    vc.FitBayesianGlmRequest(m(2, 3, 1), v(2, 10)),
    vc.FitGlmMapRequest(m(3, 1, 1), v(3, 10)),
    vc.FitGpRegressionMapRequest(1, v(1, 5), m(2, 2, 1), m(2, 1, 10), v(2, 20), v(2, 30), True),
    vc.PredictGpRegressionMapRequest(2.5, 0, v(1, 5), v(2, 6), m(2, 1, 1), m(3, 1, 10), m(3, 2, 20), v(2, 30),
                                     m(2, 2, 40), v(2, 50), v(3, 60), False),
    vc.FitBayesianGpRegressionRequest(1e-3, 1, v(0, 0), m(2, 1, 1), m(0, 0, 0), v(2, 10), v(2, 20)),
    vc.PredictBayesianGpRegressionRequest(0, v(1, 5), m(2, 1, 1), m(1, 1, 10), m(1, 2, 20), b"\x00\x01\xfe\xff",
                                          True),
    vc.BayesianGpPredPdfRequest(2, -3, m(3, 2, 1), 0.75),
]

RESPONSES = [
    vc.ErrorResponse("abc"),
    vc.FitGlmResponse(v(2, 1), 0.5, v(3, 10), m(2, 3, 20), v(3, 30)),
    vc.FitSparseGlmResponse(v(2, 1), 0.25, v(3, 10),
                            vc.CompressedRowMatrix(2, 3, np.array([1.5, -2.0]), idx(0, 2), idx(0, 1, 2)), v(2, 30),
                            vc.SparseVector(v(1, 40), idx(5))),
    vc.FitBayesianGlmResponse(v(3, 1), symmetric(3, 10), 0.125),
    vc.FitGlmMapResponse(v(2, 1), symmetric(2, 10)),
    vc.FitGpRegressionMapResponse(1.5, 0.5, 2.0, symmetric(2, 10), v(3, 20), m(3, 1, 30), v(1, 40), v(6, 50)),
    vc.PredictGpRegressionMapResponse(-1.25, v(2, 1), v(3, 10)),
    vc.FitBayesianGpRegressionResponse(0.5, -0.5, v(2, 1), v(2, 10), m(1, 2, 20), m(1, 2, 30), b"blob",
                                       m(2, 2, 40), v(3, 50), v(3, 60), -1.0, 1.0, v(2, 70), v(2, 80), -2.0, 2.0,
                                       v(2, 90), v(2, 100)),
    vc.PredictBayesianGpRegressionResponse(v(2, 1), m(3, 2, 10)),
    vc.BayesianGpPredPdfResponse(v(2, 1)),
]


def main():
    directory = os.path.join(os.path.dirname(os.path.abspath(__file__)), "python_messages")
    os.makedirs(directory, exist_ok=True)
    for kind, request in enumerate(REQUESTS):
        with open(os.path.join(directory, f"request_{kind}.bin"), "wb") as f:
            f.write(vc.encode_request(request))
    for kind, response in enumerate(RESPONSES):
        with open(os.path.join(directory, f"response_{kind}.bin"), "wb") as f:
            f.write(vc.encode_response(response))


if __name__ == "__main__":
    main()
