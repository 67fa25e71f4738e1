#pragma once

#include <any>
#include <memory>

namespace telka::srzb {

// Keeps alive the objects that decoding into views and const pointers creates.
// Nothing is removed before the context itself is destroyed, so it must
// outlive every view and pointer read through it.
class context {
public:
  context() = default;
  context(context const&) = delete;
  context& operator=(context const&) = delete;
  ~context();

  void store(std::any&& value);

private:
  struct node {
    std::any value;
    std::unique_ptr<node> next;
  };
  std::unique_ptr<node> head_;
};

} // namespace telka::srzb
