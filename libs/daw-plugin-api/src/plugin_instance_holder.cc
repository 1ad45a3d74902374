/*
 * Holds at most one plug-in instance and decides what happens to it on release. teardown destroys
 * the instance once. A holder released without teardown does not delete a main-thread-owned
 * instance: it logs the event and moves the instance into a process-wide area that is never freed.
 * Moving a holder carries both the instance and the torn-down flag.
 */
#include "daw/plugin_api/plugin_instance_holder.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "daw/core/fatal.h"
#include "daw/core/log.h"

namespace daw::plugin {

void quarantine_check(std::unique_ptr<PluginInstance>& instance, std::string_view holder_name) {
  if (!instance || !instance->is_main_thread_owned()) return;
  // Deliberately kept: releasing it here would shut the plug-in down off the main thread.
  keep_quarantined(std::move(instance));
  std::string line(holder_name);
  line += " dropped a main-thread-owned plugin before explicit teardown; instance quarantined";
  log_line("[plugin] ", line);
}

void keep_quarantined(std::shared_ptr<void> kept) {
  struct Kept {
    std::mutex mutex;
    std::vector<std::shared_ptr<void>> held;
  };
  static auto* area = new Kept;  // never destroyed, so neither is anything it holds
  const std::lock_guard lock(area->mutex);
  area->held.push_back(std::move(kept));
}

// The moved-from holder is left empty and not torn down, so releasing it later does nothing.
PluginInstanceHolder::PluginInstanceHolder(PluginInstanceHolder&& other) noexcept
    : instance_(std::move(other.instance_)),
      holder_name_(other.holder_name_),
      torn_down_(std::exchange(other.torn_down_, false)) {}

PluginInstanceHolder& PluginInstanceHolder::operator=(PluginInstanceHolder&& other) noexcept {
  if (this != &other) {
    // The old instance goes through release first, so if it was never torn down it is quarantined
    // rather than deleted.
    release();
    instance_ = std::move(other.instance_);
    holder_name_ = other.holder_name_;
    torn_down_ = std::exchange(other.torn_down_, false);
  }
  return *this;
}

void PluginInstanceHolder::put(std::unique_ptr<PluginInstance> instance) {
  if (instance_) fatal("plugin holder already holds an instance");
  instance_ = std::move(instance);
}

// Calling it again does nothing. The result of destroy is discarded, and the flag is set even when
// no instance is held.
void PluginInstanceHolder::teardown() {
  if (torn_down_) return;
  if (instance_) (void)instance_->destroy();
  torn_down_ = true;
}

void PluginInstanceHolder::release() noexcept {
  if (!torn_down_) quarantine_check(instance_, holder_name_);
  instance_.reset();
}

}  // namespace daw::plugin
