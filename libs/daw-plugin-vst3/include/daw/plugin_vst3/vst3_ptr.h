#pragma once

// One counted reference to a VST3 object, released when the holder goes. Plug-in objects and
// the host's own objects are held the same way.

#include <utility>

#include "daw/plugin_vst3/vst3_abi.h"

namespace daw::vst3 {

template <typename T>
class Vst3Ptr {
 public:
  Vst3Ptr() = default;
  // Takes over a reference the caller already holds (a fresh object, a queryInterface
  // answer).
  static Vst3Ptr adopt(T* object) { return Vst3Ptr(object); }
  // Adds a reference of its own.
  static Vst3Ptr share(T* object) {
    if (object != nullptr) object->addRef();
    return Vst3Ptr(object);
  }

  Vst3Ptr(const Vst3Ptr& other) : object_(other.object_) {
    if (object_ != nullptr) object_->addRef();
  }
  Vst3Ptr(Vst3Ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Vst3Ptr& operator=(Vst3Ptr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Vst3Ptr() { reset(); }

  void reset() {
    if (T* object = std::exchange(object_, nullptr); object != nullptr) object->release();
  }
  // Gives the reference away, for an out parameter the caller fills.
  T* detach() { return std::exchange(object_, nullptr); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit Vst3Ptr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// The object's `I` interface through queryInterface; empty when it has none.
template <typename I>
Vst3Ptr<I> query_interface(FUnknown* object) {
  if (object == nullptr) return {};
  void* found = nullptr;
  if (object->queryInterface(I::iid.tuid(), &found) != kResultOk || found == nullptr) return {};
  return Vst3Ptr<I>::adopt(static_cast<I*>(found));
}

}  // namespace daw::vst3
