#pragma once

#include <exception>

namespace telka::mdlspc {

// A projection list whose hyperparameter indexes are not exactly 0..k-1.
class invalid_variable_mapping : public virtual std::exception {
public:
  char const* what() const noexcept override { return "invalid_variable_mapping"; }
};

} // namespace telka::mdlspc
