/*
 * Holds the shared plugin host behind a named lock and hands out copies of it; host() returns the
 * lock's error instead of a host when the lock cannot be taken.
 */
#include "korvanel/infra/plugin/plugin_host_state.h"

#include <utility>

namespace korvanel::infra::plugin {

PluginHostState::PluginHostState(SharedPluginHost host)
    : host_("host state", std::move(host)) {}

daw::Result<SharedPluginHost> PluginHostState::host() {
  auto guard = host_.lock();
  if (!guard) return daw::fail(std::move(guard).error());
  return SharedPluginHost(**guard);
}

}  // namespace korvanel::infra::plugin
