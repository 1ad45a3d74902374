#include "daw/audio_api/audio_engine_error.h"

namespace daw {

std::string AudioEngineError::to_string() const {
  switch (kind_) {
    case Kind::DeviceNotFound:
      return "audio device not found: " + detail_;
    case Kind::UnsupportedConfig:
      return "unsupported audio config: " + detail_;
    case Kind::StreamBuildFailed:
      return "audio stream build failed: " + detail_;
    case Kind::CommandQueueFull:
      return "audio command queue is full";
    case Kind::NotStarted:
      return "audio engine not started";
    case Kind::Io:
      return "audio io error: " + detail_;
  }
  return "audio io error: " + detail_;
}

}  // namespace daw
