#include "math_backend/parameter_error.hpp"

#include <cstdio>
#include <cstring>

#include <lapacke.h>

namespace telka::mbk {

void report_parameter_error(std::string_view routine, int position) noexcept {
  std::fprintf(stderr, "math library: parameter %d of %.*s has an illegal value\n", position,
               static_cast<int>(routine.size()), routine.data());
  std::fflush(stderr);
}

} // namespace telka::mbk

// The libraries' hooks for invalid arguments. Their own versions print to
// standard output (and the reference LAPACK one stops the process); these
// replace them for the whole program, report on standard error and return, so
// that the routine returns its negative info to the caller. They run inside C
// and Fortran frames and therefore never throw.
extern "C" {

// BLAS and LAPACK: the routine name is a Fortran character argument of the
// given length, not necessarily terminated by a null character.
void xerbla_(char const* name, int const* info, int name_length) {
  int length = 0;
  int limit = name_length > 0 && name_length < 64 ? name_length : 64;
  while (length < limit && name[length] != '\0' && name[length] != ' ') ++length;
  telka::mbk::report_parameter_error(std::string_view(name, static_cast<std::size_t>(length)),
                                     info != nullptr ? *info : 0);
}

// LAPACKE: a negative info names the invalid argument; -1010 and -1011 are its
// codes for workspace that could not be allocated.
void LAPACKE_xerbla(char const* name, int info) {
  std::string_view routine(name, std::strlen(name));
  if (info == -1010 || info == -1011) {
    std::fprintf(stderr, "math library: %.*s could not allocate its workspace\n",
                 static_cast<int>(routine.size()), routine.data());
    std::fflush(stderr);
    return;
  }
  telka::mbk::report_parameter_error(routine, -info);
}

} // extern "C"
