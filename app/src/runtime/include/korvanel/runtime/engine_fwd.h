#pragma once

// The runtime's engine types for headers that only pass them by reference, pointer or
// shared handle: these need not parse the command records (audio_command.h and the mixer
// behind it), which cost seconds in every unit that includes them.

#include <memory>

#include "daw/core/poison_mutex.h"

namespace korvanel::runtime {

struct AudioCommand;
struct MixerState;
class AudioEngineState;
class AudioRuntime;
class PluginRetireQueue;

// The queue as the engine state shares it with every runtime it starts, so that a dropped
// runtime hands its plug-ins over (empty until the set-up has built one).
using RetireQueueCell = daw::PoisonMutex<std::shared_ptr<PluginRetireQueue>>;

}  // namespace korvanel::runtime
