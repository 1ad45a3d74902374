#pragma once

// What every test plug-in shares: reference counting, interface lookup, the class factory,
// the optional call journal and the behaviour switches.
//
// KORVANEL_TEST_PLUGIN_JOURNAL=<file>: each module, factory, lifecycle, state and connection
// call appends "<thread id> <owner>:<Interface>::<method>\n" (the kernel's thread id, as
// gettid gives it). Processing and parameter queries are not journaled: they must stay free
// of file writes for the audio thread's tests.
// KORVANEL_TEST_PLUGIN_BEHAVIOUR=<word>[,<word>...] switches behaviours of the well-behaved
// plug-ins: factory-info-fails, class-info-fails, no-factory2, initialize-fails,
// no-controller, set-state-fails, get-state-fails, call-host, param-info-fails,
// bus-count-extremes, negative-class-count, set-active-fails, set-active-kills (the gain
// processor's setActive(true) ends the process with SIGKILL), latency-<samples> (the gain
// processor reports that latency, read when it is initialized, and delays its output by it), and those of the gain
// controller and its editor (gain_effect_classes.h, gain_view.h). Child processes inherit both.
// KORVANEL_TEST_PLUGIN_RELEASE=<file>: the file the gain processor's get-state-blocks waits for.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "daw/plugin_vst3/vst3_abi.h"

#define KVL_EXPORT extern "C" __attribute__((visibility("default")))

namespace kvl {

using namespace daw::vst3;

inline void journal(std::string_view call) {
  const char* path = std::getenv("KORVANEL_TEST_PLUGIN_JOURNAL");
  if (path == nullptr || *path == '\0') return;
  const std::string line = std::to_string(gettid()) + " " + std::string(call) + "\n";
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const ssize_t written = write(fd, line.data(), line.size());
  static_cast<void>(written);
  close(fd);
}

// The first behaviour word that `matches` accepts; none without one.
template <typename Match>
std::optional<std::string_view> find_behaviour(Match&& matches) {
  const char* value = std::getenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR");
  if (value == nullptr) return std::nullopt;
  std::string_view words(value);
  while (!words.empty()) {
    const std::size_t comma = words.find(',');
    const std::string_view word = words.substr(0, comma);
    if (matches(word)) return word;
    if (comma == std::string_view::npos) break;
    words.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

inline bool behaviour(std::string_view word) {
  return find_behaviour([word](std::string_view w) { return w == word; }).has_value();
}

// The decimal number after `prefix` in the first word that starts with it; 0 without one.
inline std::uint32_t behaviour_number(std::string_view prefix) {
  const auto word =
      find_behaviour([prefix](std::string_view w) { return w.starts_with(prefix); });
  if (!word) return 0;
  std::uint32_t number = 0;
  for (const char digit : word->substr(prefix.size())) {
    if (digit < '0' || digit > '9') return 0;
    number = number * 10 + static_cast<std::uint32_t>(digit - '0');
  }
  return number;
}

template <std::size_t N>
void copy_text(char (&target)[N], std::string_view text) {
  std::memset(target, 0, N);
  std::memcpy(target, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

template <std::size_t N>
void copy_text(char16 (&target)[N], std::string_view ascii) {
  std::memset(target, 0, sizeof(target));
  for (std::size_t i = 0; i < ascii.size() && i + 1 < N; ++i)
    target[i] = char16(ascii[i]);
}

// The reference count of one object; the object is deleted at zero.
template <typename Self>
class RefCounted {
 public:
  uint32 add() { return ++count_; }
  uint32 drop(Self* self) {
    const uint32 left = --count_;
    if (left == 0) delete self;
    return left;
  }

 private:
  std::atomic<uint32> count_{1};
};

#define KVL_REFCOUNT(Self)    \
  uint32 addRef() override {  \
    return refs_.add();       \
  }                           \
  uint32 release() override { \
    return refs_.drop(this);  \
  }                           \
  ::kvl::RefCounted<Self> refs_

// Looks `iid` up among the interfaces `self` derives from; FUnknown and the bases of each
// interface are found through it.
template <typename First, typename... Rest, typename Self>
tresult query(Self* self, const TUID iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  if (FUnknown::iid.matches(iid)) {
    *obj = static_cast<FUnknown*>(static_cast<First*>(self));
    self->addRef();
    return kResultOk;
  }
  bool found = false;
  const auto check = [&](auto* as_interface, const Uid& id) {
    if (!found && id.matches(iid)) {
      *obj = as_interface;
      found = true;
    }
  };
  check(static_cast<First*>(self), First::iid);
  (check(static_cast<Rest*>(self), Rest::iid), ...);
  if constexpr (std::is_base_of_v<IPluginBase, First>) {
    check(static_cast<IPluginBase*>(static_cast<First*>(self)), IPluginBase::iid);
  }
  if (!found) {
    *obj = nullptr;
    return kNoInterface;
  }
  self->addRef();
  return kResultOk;
}

struct ClassEntry {
  Uid cid;
  const char* category;
  const char* name;
  const char* sub_categories;
  FUnknown* (*create)();
};

// A factory over a fixed table of classes.
class Factory final : public IPluginFactory2 {
 public:
  Factory(const char* bundle, const ClassEntry* classes, int32 count)
      : bundle_(bundle), classes_(classes), count_(count) {}

  tresult queryInterface(const TUID interface_id, void** obj) override {
    if (behaviour("no-factory2") && IPluginFactory2::iid.matches(interface_id)) {
      *obj = nullptr;
      return kNoInterface;
    }
    return query<IPluginFactory2, IPluginFactory>(this, interface_id, obj);
  }
  uint32 addRef() override { return ++refs_; }
  uint32 release() override {
    journal(std::string(bundle_) + ":IPluginFactory::release");
    return --refs_;  // static object: never deleted
  }

  tresult getFactoryInfo(PFactoryInfo* info) override {
    journal(std::string(bundle_) + ":IPluginFactory::getFactoryInfo");
    if (behaviour("factory-info-fails")) return kResultFalse;
    copy_text(info->vendor, "korvanel tests");
    copy_text(info->url, "https://korvanel.invalid");
    copy_text(info->email, "tests@korvanel.invalid");
    info->flags = PFactoryInfo::kUnicode;
    return kResultOk;
  }
  int32 countClasses() override { return behaviour("negative-class-count") ? -1 : count_; }
  tresult getClassInfo(int32 index, PClassInfo* info) override {
    journal(std::string(bundle_) + ":IPluginFactory::getClassInfo");
    if (index < 0 || index >= count_) return kInvalidArgument;
    if (behaviour("class-info-fails")) return kResultFalse;
    const ClassEntry& entry = classes_[index];
    std::memcpy(info->cid, entry.cid.bytes.data(), 16);
    info->cardinality = PClassInfo::kManyInstances;
    copy_text(info->category, entry.category);
    copy_text(info->name, entry.name);
    return kResultOk;
  }
  tresult getClassInfo2(int32 index, PClassInfo2* info) override {
    journal(std::string(bundle_) + ":IPluginFactory2::getClassInfo2");
    if (index < 0 || index >= count_) return kInvalidArgument;
    if (behaviour("class-info-fails")) return kResultFalse;
    const ClassEntry& entry = classes_[index];
    std::memcpy(info->cid, entry.cid.bytes.data(), 16);
    info->cardinality = PClassInfo::kManyInstances;
    copy_text(info->category, entry.category);
    copy_text(info->name, entry.name);
    info->classFlags = 0;
    copy_text(info->subCategories, entry.sub_categories);
    copy_text(info->vendor, "korvanel tests");
    copy_text(info->version, "1.0.0");
    copy_text(info->sdkVersion, "VST 3.7");
    return kResultOk;
  }
  tresult createInstance(FIDString cid, FIDString interface_id, void** obj) override {
    journal(std::string(bundle_) + ":IPluginFactory::createInstance");
    if (obj == nullptr) return kInvalidArgument;
    *obj = nullptr;
    for (int32 i = 0; i < count_; ++i) {
      if (!classes_[i].cid.matches(cid)) continue;
      FUnknown* object = classes_[i].create();
      const tresult result = object->queryInterface(interface_id, obj);
      object->release();
      return result;
    }
    return kNoInterface;
  }

 private:
  const char* bundle_;
  const ClassEntry* classes_;
  int32 count_;
  std::atomic<uint32> refs_{0};
};

// Reads exactly `size` bytes; false when the stream gives fewer.
inline bool read_exact(IBStream* stream, void* buffer, int32 size) {
  int32 got = 0;
  return stream != nullptr && stream->read(buffer, size, &got) == kResultOk && got == size;
}

inline bool write_exact(IBStream* stream, const void* buffer, int32 size) {
  int32 put = 0;
  return stream != nullptr && stream->write(const_cast<void*>(buffer), size, &put) == kResultOk &&
         put == size;
}

}  // namespace kvl
