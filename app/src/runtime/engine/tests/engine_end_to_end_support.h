#pragma once

// What the end-to-end engine tests play through beside the stepped fake device
// (stepped_fake_device.h): a MIDI output library that records what reaches each port, the
// fixture's WAV file, instruments inserted as the plug-in layer adds them, and the wait for
// the engine thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "daw/audio_graph/float_wav_writer.h"
#include "daw/core/runtime_id.h"
#include "daw/engine/plugin_instrument_node.h"
#include "daw/midi/midi_output_backend.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine.h"
#include "recording_midi_output_backend.h"
#include "test_plugins.h"

namespace korvanel::runtime::testing {

using SentMidi = daw::midi::testing::SentMidiBytes;

// The MIDI library as the worker thread uses it: every message kept with its port ("*" for
// every port), in order. The log outlives the back end, which the worker drops on its thread.
class RecordingMidiLibrary {
 public:
  std::unique_ptr<daw::midi::MidiOutputBackend> make_backend() const {
    return std::make_unique<daw::midi::testing::SharedLogMidiOutputBackend>(log_);
  }
  std::vector<SentMidi> sent_to(std::string_view port) const { return log_->sent_to(port); }

 private:
  std::shared_ptr<daw::midi::testing::SharedMidiLog> log_ =
      std::make_shared<daw::midi::testing::SharedMidiLog>();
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

inline constexpr std::chrono::seconds kEnginePatience{10};

// Inserts `plugin` as the plug-in layer adds an instrument: at the node of plug-in id
// `plugin_id`, keyed by the track `track_id`.
inline void insert_instrument(AudioEngineState& audio, const std::string& plugin_id,
                              const std::string& track_id,
                              std::unique_ptr<daw::plugin::PluginInstance> plugin) {
  const auto sent = audio.send_audio_command(cmd::InsertInstrumentNode{
      daw::runtime_id_from_str(plugin_id),
      std::make_unique<daw::engine::PluginInstrumentNode>(std::move(plugin), 4096, plugin_id),
      daw::mixer::make_shared_text(track_id), daw::mixer::NodeParts::complete(), {}});
  ASSERT_TRUE(sent) << plugin_id << ": " << sent.error();
}

// A note-recording instrument sounding `level`, as plug-in "synth" of track "i", with room to
// log `room` events: its log.
inline std::shared_ptr<korvanel::testing::NoteRecordingInstrument::Log> insert_note_recorder(
    AudioEngineState& audio, float level = 0.0f, std::size_t room = 4096) {
  auto instrument = std::make_unique<korvanel::testing::NoteRecordingInstrument>(level, 0, room);
  auto log = instrument->log();
  insert_instrument(audio, "synth", "i", std::move(instrument));
  return log;
}

// Waits until the engine published `turns` more snapshots after everything the device did so
// far (while playing, every turn publishes one).
inline void wait_for_turns(Engine& engine, std::uint64_t turns) {
  const std::uint64_t seen = engine.transport_snapshot().snapshot_revision;
  const auto deadline = std::chrono::steady_clock::now() + kEnginePatience;
  while (engine.transport_snapshot().snapshot_revision < seen + turns) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the engine stopped turning";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A whole turn: two more snapshots, since the first may come from a turn that began before.
inline void wait_for_a_whole_turn(Engine& engine) {
  wait_for_turns(engine, 2);
}

// The engine's next turn, as a real device waits for nothing but its own clock.
inline void wait_for_next_turn(Engine& engine) {
  wait_for_turns(engine, 1);
}

// Sends a transport command and waits for the engine's answer, which must be success.
inline void transport_and_wait(Engine& engine, TransportCommand command) {
  auto receiver = engine.send_transport_with_reply(std::move(command));
  ASSERT_TRUE(receiver) << receiver.error();
  auto reply = receiver->receive_for(kEnginePatience);
  ASSERT_TRUE(reply.value.has_value()) << "no reply";
  ASSERT_TRUE(*reply.value) << reply.value->error();
}

}  // namespace korvanel::runtime::testing
