#pragma once

// The error of audio engine, device and stream operations. Its text is what crosses
// subsystem boundaries and reaches the page.

#include <cstdint>
#include <string>

namespace daw {

class AudioEngineError {
 public:
  enum class Kind : std::uint8_t {
    DeviceNotFound,     // "audio device not found: …"
    UnsupportedConfig,  // "unsupported audio config: …"
    StreamBuildFailed,  // "audio stream build failed: …"
    CommandQueueFull,   // "audio command queue is full"
    NotStarted,         // "audio engine not started"
    Io,                 // "audio io error: …"
  };

  // An empty io error: what a not-yet-failed Expected<void, AudioEngineError> holds.
  AudioEngineError() : AudioEngineError(Kind::Io, {}) {}

  static AudioEngineError device_not_found(std::string detail) {
    return {Kind::DeviceNotFound, std::move(detail)};
  }
  static AudioEngineError unsupported_config(std::string detail) {
    return {Kind::UnsupportedConfig, std::move(detail)};
  }
  static AudioEngineError stream_build_failed(std::string detail) {
    return {Kind::StreamBuildFailed, std::move(detail)};
  }
  static AudioEngineError command_queue_full() { return {Kind::CommandQueueFull, {}}; }
  static AudioEngineError not_started() { return {Kind::NotStarted, {}}; }
  static AudioEngineError io(std::string detail) { return {Kind::Io, std::move(detail)}; }

  Kind kind() const { return kind_; }
  // The payload of the variants that carry one; empty for the others.
  const std::string& detail() const { return detail_; }
  std::string to_string() const;

  bool operator==(const AudioEngineError&) const = default;

 private:
  AudioEngineError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace daw
