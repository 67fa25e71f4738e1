#pragma once

#include <exception>

namespace telka::mdlpre {

// A classification label that is not finite, or more distinct labels than
// the class count asked for.
class invalid_target_error : public virtual std::exception {
public:
  char const* what() const noexcept override { return "invalid_target_error"; }
};

} // namespace telka::mdlpre
