#pragma once

#include <any>
#include <memory>

#include "serialization/binary/context.hpp"
#include "serialization/binary/vclass_archiver.hpp"

namespace telka::srzb {

// The archiver of Concrete under Base; the payload is Concrete's own codec.
template <class Base, class Concrete>
class vclass_archiver_impl final : public vclass_archiver {
public:
  explicit vclass_archiver_impl(unsigned long long id) noexcept : id_(id) {}

  unsigned long long id() const override { return id_; }

  bool is_instance_of(void const* object) const override {
    if (object == nullptr) return false;
    return dynamic_cast<Concrete const*>(static_cast<Base const*>(object)) != nullptr;
  }

  void write(writer& sink, void const* object) const override {
    sink & static_cast<Concrete const&>(*static_cast<Base const*>(object));
  }

  void const* read(reader& source) const override {
    auto object = std::make_shared<Concrete>();
    source & *object;
    // The payload is consumed before the context is asked for.
    source.context().store(std::any(std::shared_ptr<Concrete const>(object)));
    return static_cast<Base const*>(object.get());
  }

private:
  unsigned long long id_;
};

} // namespace telka::srzb
