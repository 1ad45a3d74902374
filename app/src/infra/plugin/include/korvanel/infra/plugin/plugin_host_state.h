#pragma once

// The shared plug-in host behind one lock. Commands that create plug-in instances away from
// the engine (offline renders, recovery) copy the handle under the lock and release it at
// once: the host lives as long as any copy, so nothing waits on this lock while plug-ins
// are instantiated or rendered.

#include <memory>

#include "daw/core/expected.h"
#include "daw/core/poison_mutex.h"
#include "daw/plugin_api/plugin_host.h"

namespace korvanel::infra::plugin {

using SharedPluginHost = std::shared_ptr<daw::plugin::PluginHost>;

class PluginHostState {
 public:
  // The state over `host` (the application's Vst3Host, or a test host).
  explicit PluginHostState(SharedPluginHost host);

  // A copy of the handle. "host state poisoned" once a holder has unwound.
  daw::Result<SharedPluginHost> host();

  // The lock itself, for callers that hold it across more than one step.
  daw::PoisonMutex<SharedPluginHost>& lock() noexcept { return host_; }

 private:
  daw::PoisonMutex<SharedPluginHost> host_;
};

}  // namespace korvanel::infra::plugin
