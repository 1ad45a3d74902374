#pragma once

// How the audio engine stands, for the page: whether a runtime runs, on which output device,
// whether the configured routes work and the stream format; and where the transport clock
// is. Neither answer fails: a poisoned lock or a missing runtime reads as an engine that
// does not run.

#include <cstdint>
#include <string_view>

#include "korvanel/routing/routing_replies.h"

namespace korvanel::runtime {
class AudioEngineState;
}

namespace korvanel::engine_config {

// Takes "compiled device routing", releases it, then "engine state": never both at once.
routing::AudioEngineStatus audio_engine_status_body(runtime::AudioEngineState& state);

routing::AudioClockState audio_clock_state_body(runtime::AudioEngineState& state);

// "stopped", "playing", "paused", "loading" for 0..3; any other byte is "stopped".
std::string_view play_state_text(std::uint8_t play_state) noexcept;

}  // namespace korvanel::engine_config
