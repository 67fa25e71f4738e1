#pragma once

#include <cstdint>

namespace telka::csvpv1 {

// One byte each on the wire. Values outside the listed ones decode without
// complaint; the engine decides what they mean.
enum class loss_link_t : std::uint8_t {
  l2 = 0,
  multinomial_logistic = 1,
  multinomial_logistic_baseline = 2,
};

enum class regularizer_t : std::uint8_t {
  ridge = 0,
  reserved_sparse = 1,
  pseudo_elastic_net = 2,
};

enum class covariance_function_t : std::uint8_t {
  rbf = 0,
  power1 = 1,
};

} // namespace telka::csvpv1
