#pragma once

// What the end-to-end engine test plays through beside the stepped fake device: a MIDI output
// library that records what reaches each port, and the fixture's WAV file.

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daw/audio_graph/float_wav_writer.h"
#include "daw/midi/midi_output_backend.h"

namespace korvanel::runtime::testing {

struct SentMidi {
  std::string port;
  std::vector<std::uint8_t> bytes;
  bool operator==(const SentMidi&) const = default;
};

// The MIDI library as the worker thread uses it: every message kept with its port ("*" for
// every port), in order. The log outlives the back end, which the worker drops on its thread.
class RecordingMidiLibrary {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<SentMidi> sent;
  };

  class Backend final : public daw::midi::MidiOutputBackend {
   public:
    explicit Backend(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void ensure_port(std::string_view) override {}
    void send_to_port(std::string_view port, std::span<const std::uint8_t> bytes) override {
      std::lock_guard lock(log_->mutex);
      log_->sent.push_back({std::string(port), {bytes.begin(), bytes.end()}});
    }
    void send_to_all(std::span<const std::uint8_t> bytes) override { send_to_port("*", bytes); }
    void send3_to_port(std::string_view port, std::array<std::uint8_t, 3> bytes) override {
      send_to_port(port, bytes);
    }
    void send3_to_all(std::array<std::uint8_t, 3> bytes) override { send_to_port("*", bytes); }
    void send2_to_port(std::string_view port, std::array<std::uint8_t, 2> bytes) override {
      send_to_port(port, bytes);
    }
    void send2_to_all(std::array<std::uint8_t, 2> bytes) override { send_to_port("*", bytes); }
    void all_notes_off() override { send_to_port("*all-notes-off*", {}); }

   private:
    std::shared_ptr<Log> log_;
  };

  std::unique_ptr<daw::midi::MidiOutputBackend> make_backend() const {
    return std::make_unique<Backend>(log_);
  }
  std::vector<SentMidi> sent_to(std::string_view port) const {
    std::lock_guard lock(log_->mutex);
    std::vector<SentMidi> out;
    for (const SentMidi& sent : log_->sent) {
      if (sent.port == port) out.push_back(sent);
    }
    return out;
  }

 private:
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

// A stereo float WAV at 48 kHz of `frames` frames: a different ramp on each side, so a sample
// out of place or on the wrong side shows.
inline std::vector<float> write_test_wav(const std::filesystem::path& path, std::size_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    samples[2 * i] = 0.25f + 0.5f * static_cast<float>(i) / static_cast<float>(frames);
    samples[2 * i + 1] = -0.125f - 0.25f * std::sin(static_cast<float>(i) * 0.01f);
  }
  auto writer = daw::audio_graph::FloatWavWriter::create(path, 2, 48000);
  if (!writer) throw std::runtime_error("wav: " + writer.error());
  if (auto written = writer->write(samples); !written) throw std::runtime_error(written.error());
  if (auto done = writer->finalize(); !done) throw std::runtime_error(done.error());
  return samples;
}

}  // namespace korvanel::runtime::testing
