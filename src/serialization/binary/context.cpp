#include "serialization/binary/context.hpp"

namespace telka::srzb {

context::~context() {
  // Unlink node by node: a long list must not unwind recursively.
  while (head_ != nullptr) head_ = std::move(head_->next);
}

void context::store(std::any&& value) {
  head_ = std::make_unique<node>(node{std::move(value), std::move(head_)});
}

} // namespace telka::srzb
