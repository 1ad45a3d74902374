/*
 * Helpers for the end-to-end engine tests, defined outside the header: a MIDI library whose back
 * ends all write into one shared log, a stereo WAV written to disk that returns its samples,
 * instruments inserted through an audio command, and waits on the engine's snapshot revision or on
 * a transport reply. Every wait is bounded by kEnginePatience and fails the test through gtest
 * assertions rather than hanging.
 */
#include "engine_end_to_end_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>
#include <utility>

#include "daw/audio_graph/float_wav_writer.h"
#include "daw/core/runtime_id.h"
#include "daw/engine/plugin_instrument_node.h"
#include "korvanel/runtime/audio_command.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/engine/engine.h"

namespace korvanel::runtime::testing {

// The log is held by shared pointer, so it outlives every back end made from it.
RecordingMidiLibrary::RecordingMidiLibrary()
    : log_(std::make_shared<daw::midi::testing::SharedMidiLog>()) {}

// Each back end gets another handle on the same log, so sent_to sees messages from all of them in
// order.
std::unique_ptr<daw::midi::MidiOutputBackend> RecordingMidiLibrary::make_backend() const {
  return std::make_unique<daw::midi::testing::SharedLogMidiOutputBackend>(log_);
}

std::vector<SentMidi> RecordingMidiLibrary::sent_to(std::string_view port) const {
  return log_->sent_to(port);
}

std::vector<float> write_test_wav(const std::filesystem::path& path, std::size_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    samples[2 * i] = 0.25f + 0.5f * static_cast<float>(i) / static_cast<float>(frames);
    samples[2 * i + 1] = -0.125f - 0.25f * std::sin(static_cast<float>(i) * 0.01f);
  }
  auto writer = daw::audio_graph::FloatWavWriter::create(path, 2, 48000);
  // Each step's error is rethrown as std::runtime_error carrying the writer's message, so a
  // fixture that cannot write its WAV stops the test loudly.
  if (!writer) throw std::runtime_error("wav: " + writer.error());
  if (auto written = writer->write(samples); !written) throw std::runtime_error(written.error());
  if (auto done = writer->finalize(); !done) throw std::runtime_error(done.error());
  return samples;
}

void insert_instrument(AudioEngineState& audio, const std::string& plugin_id,
                       const std::string& track_id,
                       std::unique_ptr<daw::plugin::PluginInstance> plugin) {
  ASSERT_TRUE(audio.send_audio_command(cmd::InsertInstrumentNode{
      daw::runtime_id_from_str(plugin_id),
      std::make_unique<daw::engine::PluginInstrumentNode>(std::move(plugin), 4096, plugin_id),
      daw::mixer::make_shared_text(track_id), daw::mixer::NodeParts::complete(), {}}));
}

std::shared_ptr<korvanel::testing::NoteRecordingInstrument::Log> insert_note_recorder(
    AudioEngineState& audio, float level, std::size_t room) {
  auto instrument = std::make_unique<korvanel::testing::NoteRecordingInstrument>(level, 0, room);
  auto log = instrument->log();
  insert_instrument(audio, "synth", "i", std::move(instrument));
  return log;
}

void wait_for_a_whole_turn(Engine& engine) {
  // With a revision of 10 seen here, the wait ends at 12.
  const std::uint64_t seen = engine.transport_snapshot().snapshot_revision;
  const auto deadline = std::chrono::steady_clock::now() + kEnginePatience;
  while (engine.transport_snapshot().snapshot_revision < seen + 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the engine stopped turning";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void transport_and_wait(Engine& engine, TransportCommand command) {
  // This fails the test when the command cannot be sent, when no reply arrives within
  // kEnginePatience, or when the reply carries an error.
  auto receiver = engine.send_transport_with_reply(std::move(command));
  ASSERT_TRUE(receiver) << receiver.error();
  auto reply = receiver->receive_for(kEnginePatience);
  ASSERT_TRUE(reply.value.has_value()) << "no reply";
  ASSERT_TRUE(*reply.value) << reply.value->error();
}

}  // namespace korvanel::runtime::testing
