#pragma once

#include <exception>

namespace telka::srzb {

// Input that ends before its fields, or that holds a value the target type
// cannot take (an alternative index, a count or extent beyond the input).
class serialization_error : public std::exception {
public:
  char const* what() const noexcept override { return "serialization_error"; }
};

} // namespace telka::srzb
