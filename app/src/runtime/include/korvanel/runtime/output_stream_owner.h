#pragma once

// The output stream lives on a thread of its own ("kvl-outstream"): opened there, kept alive
// there and closed there. The starter waits until the thread has opened the stream or failed.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "daw/audio_api/audio_engine_error.h"
#include "daw/audio_device/audio_backend.h"
#include "daw/core/expected.h"

namespace korvanel::runtime {

class OutputStreamOwner {
 public:
  // How long the owner thread parks between looks at its stop flag.
  static constexpr std::chrono::milliseconds kPark{200};

  struct StopControl {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> stop{false};
  };

  OutputStreamOwner(std::string device_id, daw::audio_device::AudioStreamFormat format,
                    daw::audio_device::AliveFlag alive, std::shared_ptr<StopControl> control,
                    std::thread thread);
  OutputStreamOwner(OutputStreamOwner&&) noexcept = default;
  OutputStreamOwner& operator=(OutputStreamOwner&& other) noexcept;
  ~OutputStreamOwner() { stop(); }

  // Stops the owner thread and waits for it; the stream is closed on that thread.
  void stop() noexcept;

  const std::string& device_id() const noexcept { return device_id_; }
  daw::audio_device::AudioStreamFormat format() const noexcept { return format_; }
  const daw::audio_device::AliveFlag& alive() const noexcept { return alive_; }
  bool is_alive() const noexcept { return alive_ && alive_->load(std::memory_order_acquire); }

 private:
  std::string device_id_;
  daw::audio_device::AudioStreamFormat format_;
  daw::audio_device::AliveFlag alive_;
  std::shared_ptr<StopControl> control_;
  std::optional<std::thread> thread_;
};

// Opens the output on a new owner thread and returns once it answered or ended.
daw::Expected<OutputStreamOwner, daw::AudioEngineError> spawn_output_stream_owner(
    std::unique_ptr<daw::audio_device::AudioBackend> backend, std::optional<std::string> device_id,
    daw::audio_device::AudioStreamFormat requested,
    std::unique_ptr<daw::audio_device::AudioRenderCallback> callback);

}  // namespace korvanel::runtime
