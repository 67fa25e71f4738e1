#pragma once

// Arrays, views, expressions, reductions and printing in one include.
#include "n_array/expression/print.hpp"
#include "n_array/expression/reduction.hpp"
#include "n_array/type/n_array.hpp"
#include "n_array/type/packed_matrix_view.hpp"
