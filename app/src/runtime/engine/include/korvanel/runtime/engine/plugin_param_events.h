#pragma once

// The parameter throttle's reports as the engine's plug-in events, so that they are named and
// written by the one back-end event sink like every other event.

#include <memory>

#include "korvanel/plugin_instances/plugin_param_throttle.h"
#include "korvanel/runtime/engine/backend_event.h"

namespace korvanel::runtime {

std::shared_ptr<plugin_instances::PluginParamEventSink> plugin_param_event_sink(
    BackendEventSink sink);

}  // namespace korvanel::runtime
