#pragma once

#include <cstdint>

#include "base/type/matrix_enums.hpp"

// Translation of the system's enumerations into LAPACK's job characters.
// A value outside an enumeration's range becomes '?', which the library
// rejects as an invalid argument.
namespace telka::mbklpk {

inline constexpr int column_major_layout = 102;

enum class gesdd_job_t : std::int32_t { all = 0, some = 1, overwrite = 2, none = 3 };
enum class syevr_job_t : std::int32_t { values = 0, values_and_vectors = 1 };
enum class syevr_range_t : std::int32_t { all = 0, value_interval = 1, index_interval = 2 };

namespace detail {
template <class E, std::size_t N>
constexpr char character_at(char const (&text)[N], E value) {
  auto position = static_cast<std::int64_t>(value);
  return position >= 0 && position < static_cast<std::int64_t>(N - 1) ? text[position] : '?';
}
} // namespace detail

// Any value other than lower means upper.
constexpr char get_uplo_char(bast::uplo_t uplo) { return uplo == bast::uplo_t::lower ? 'L' : 'U'; }

constexpr char get_matrix_operation_char(bast::matrix_operation_t operation) {
  return detail::character_at("NTC", operation);
}

// Any value other than right means left.
constexpr char get_matrix_side_char(bast::matrix_side_t side) { return side == bast::matrix_side_t::right ? 'R' : 'L'; }

constexpr char get_gesdd_job_char(gesdd_job_t job) { return detail::character_at("ASON", job); }

// Any value other than values-only asks for the vectors too.
constexpr char get_syevr_job_char(syevr_job_t job) { return job == syevr_job_t::values ? 'N' : 'V'; }

constexpr char get_syevr_range_char(syevr_range_t range) { return detail::character_at("AVI", range); }

} // namespace telka::mbklpk
