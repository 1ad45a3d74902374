#pragma once

// How engine nodes hold a plug-in instance: owned, with a torn-down flag. A holder dropped
// before the instance's explicit teardown runs the quarantine check: a main-thread-owned
// instance must not be released from here, so it is leaked on purpose and reported.

#include <memory>
#include <string_view>

#include "daw/plugin_api/plugin_instance.h"

namespace daw::plugin {

// Lets go of a main-thread-owned instance without releasing it and writes "[plugin] <holder>
// dropped a main-thread-owned plugin before explicit teardown; instance quarantined". Other
// instances stay in `instance` for the caller to release.
void quarantine_check(std::unique_ptr<PluginInstance>& instance, std::string_view holder_name);

// Keeps what must not be released where it is (an instance, or whatever holds one) for the
// rest of the process: never destroyed or freed, and held where a leak checker sees it kept
// rather than lost. An owning pointer of any type converts to the argument.
void keep_quarantined(std::shared_ptr<void> kept);

class PluginInstanceHolder {
 public:
  // `holder_name` names the holder in the quarantine line; it must outlive the holder.
  explicit PluginInstanceHolder(std::string_view holder_name) : holder_name_(holder_name) {}
  PluginInstanceHolder(std::unique_ptr<PluginInstance> instance, std::string_view holder_name)
      : instance_(std::move(instance)), holder_name_(holder_name) {}

  PluginInstanceHolder(PluginInstanceHolder&& other) noexcept;
  PluginInstanceHolder& operator=(PluginInstanceHolder&& other) noexcept;
  PluginInstanceHolder(const PluginInstanceHolder&) = delete;
  PluginInstanceHolder& operator=(const PluginInstanceHolder&) = delete;
  ~PluginInstanceHolder() { release(); }

  PluginInstance* get() const { return instance_.get(); }
  PluginInstance* operator->() const { return instance_.get(); }
  bool has_instance() const { return instance_ != nullptr; }
  bool torn_down() const { return torn_down_; }

  // Hands the instance over (lending it or giving it back to a caller).
  std::unique_ptr<PluginInstance> take() { return std::move(instance_); }
  // Stores an instance in an empty holder; a holder that holds one is a broken invariant.
  void put(std::unique_ptr<PluginInstance> instance);

  // The quarantine check now: a main-thread-owned instance is let go (leaked) and reported;
  // any other stays held.
  void quarantine() { quarantine_check(instance_, holder_name_); }

  // Once: destroy on the instance if present (its error text is discarded), then marked
  // torn down. The instance stays until the holder is released.
  void teardown();

 private:
  void release() noexcept;

  std::unique_ptr<PluginInstance> instance_;
  std::string_view holder_name_;
  bool torn_down_ = false;
};

}  // namespace daw::plugin
