#pragma once

#include <cstdint>

// Enumerations shared by the array structures and the math backend; their
// values are fixed and translated into the libraries' codes by the backend.
namespace telka::bast {

enum class uplo_t : std::int32_t { upper = 0, lower = 1 };
enum class matrix_operation_t : std::int32_t { none = 0, transpose = 1, conjugate_transpose = 2 };
enum class matrix_side_t : std::int32_t { left = 0, right = 1 };
enum class matrix_diagonal_fill_t : std::int32_t { stored = 0, unit = 1, zero = 2 };

enum class sparse_matrix_storage_t : std::int32_t { compressed_rows = 0 };
enum class sparse_matrix_type_t : std::int32_t { general = 0, symmetric = 1, triangular = 2 };

template <sparse_matrix_storage_t storage>
struct sparse_matrix_storage_tag {};

} // namespace telka::bast
