#pragma once

// The real audio back end, over RtAudio. The API is chosen on every operation: JACK when a
// server answers, else PulseAudio when its server socket is there, else ALSA. Every
// configuration is offered as 32-bit float (the library converts), one per channel count and
// rate. Each stream keeps an RtAudio object of its own, made and dropped on the thread that
// opens and keeps the stream; listings and stream set-up are serialized behind one lock.

#include <string_view>

#include "daw/audio_device/host_audio_backend.h"

namespace daw::audio_device {

enum class SystemAudioApi : std::uint8_t { Jack, Pulse, Alsa };

// "jack", "pulse" or "alsa".
std::string_view system_audio_api_name(SystemAudioApi api) noexcept;
// Probes now; JACK is never started by the probe.
SystemAudioApi choose_system_audio_api();
// True when a JACK server answers (no server is started).
bool jack_server_answers();
// Quiets the JACK and ALSA libraries' own stderr chatter; done once, idempotent.
void silence_audio_library_chatter();

// Makes sure the audio libraries are ready (their chatter silenced) before devices are listed.
void audio_default_host();

class SystemAudioBackend final : public HostAudioBackend {
 public:
  SystemAudioBackend();
};

}  // namespace daw::audio_device
