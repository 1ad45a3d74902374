#pragma once

// The audio engine state's back-end factory over an in-memory device: every start opens a
// copy of `backend`, and copies share its devices and stream logs.

#include <memory>

#include "daw/audio_device/fake_audio_backend.h"
#include "korvanel/runtime/audio_engine_state.h"

namespace korvanel::testing {

inline runtime::AudioBackendFactory fake_backend_factory(
    const daw::audio_device::FakeAudioBackend& backend) {
  return [backend]() -> daw::Expected<std::unique_ptr<daw::audio_device::AudioBackend>,
                                      daw::AudioEngineError> {
    return std::unique_ptr<daw::audio_device::AudioBackend>(
        std::make_unique<daw::audio_device::FakeAudioBackend>(backend));
  };
}

}  // namespace korvanel::testing
