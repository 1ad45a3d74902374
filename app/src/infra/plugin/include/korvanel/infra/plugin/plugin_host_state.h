#pragma once

// The one plug-in host the commands share (the application's Vst3Host), behind the lock named
// "host state". A holder copies the shared handle out and lets the lock go before it calls
// the host: creating and testing instances can take long and must not hold others back.

#include <memory>
#include <utility>

#include "daw/core/expected.h"
#include "daw/core/poison_mutex.h"
#include "daw/plugin_api/plugin_host.h"

namespace korvanel::infra::plugin {

class PluginHostState {
 public:
  using HostHandle = std::shared_ptr<daw::plugin::PluginHost>;

  explicit PluginHostState(HostHandle host) : host_("host state", std::move(host)) {}

  // The held handle; "host state poisoned" once a holder left by an exception.
  daw::Result<daw::PoisonGuard<HostHandle>> lock() { return host_.lock(); }

 private:
  daw::PoisonMutex<HostHandle> host_;
};

}  // namespace korvanel::infra::plugin
