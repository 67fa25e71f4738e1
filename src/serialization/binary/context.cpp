#include "serialization/binary/context.hpp"

namespace telka::srzb {

context::~context() {
  // Unlink node by node: a long list must not unwind recursively.
  while (head_ != nullptr) head_ = std::move(head_->next);
}

void context::store(std::any&& value) {
  // The node is allocated before anything is moved into it: a failed
  // allocation must leave the list (and the views into it) as it was.
  auto fresh = std::make_unique<node>();
  fresh->value = std::move(value);
  fresh->next = std::move(head_);
  head_ = std::move(fresh);
}

} // namespace telka::srzb
