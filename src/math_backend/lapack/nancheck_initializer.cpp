// LAPACKE scans every input matrix for NaN before each call unless told not
// to; the system checks what it must itself, so the scan is switched off once
// before main runs.

#include <lapacke.h>

namespace telka::mbklpk {
namespace {

struct nancheck_initializer {
  nancheck_initializer() { LAPACKE_set_nancheck(0); }
};

nancheck_initializer const initializer;

} // namespace
} // namespace telka::mbklpk
