// An engine configuration that restarts the audio runtime while the engine plays a loop, on
// the private JACK server of the test run (dummy driver): the new runtime plays on from where
// the transport stands, the instrument the page puts back gets its notes at their places on
// every pass, each with its note-off, and a seek made while no runtime ran is where it plays
// from, not a command that lands on the new runtime later.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "daw/audio_device/system_audio_backend.h"
#include "daw/midi/midi_message.h"
#include "engine_config_test_support.h"
#include "engine_end_to_end_support.h"
#include "jack_test_client.h"
#include "korvanel/engine_config/engine_config.h"
#include "korvanel/runtime/audio_engine_state.h"
#include "korvanel/runtime/audio_runtime.h"
#include "korvanel/runtime/engine/engine.h"
#include "loop_wrap_support.h"
#include "test_plugins.h"
#include "test_time_scale.h"

namespace korvanel::runtime {
namespace {

using namespace std::chrono_literals;
using korvanel::testing::NoteRecordingInstrument;

// What the restart changes; the engine first runs at 48 kHz with 256-frame buffers. The
// server keeps its own rate, so a rate it cannot run restarts onto the server's.
struct RestartCase {
  std::string name;
  std::uint32_t sample_rate = 0;
  std::uint32_t buffer_size = 0;
};

protocol::EngineConfigInput config_of(std::uint32_t rate, std::uint32_t buffer) {
  protocol::EngineConfigInput config = engine_config::testing_support::master_config(rate);
  config.buffer_size = buffer;
  return config;
}

// Three seconds a pass: a note on the loop start and one at its third, each an eighth of it.
const testing::LoopCase kLoop{"Restart", 0.0, 6.0, 0.0, 0};
constexpr double kSeekInTheGap = 3.0;  // after both notes of the pass have ended

template <typename Predicate>
bool within_patience(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + korvanel::testing::scaled(30s);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::string snapshot_text(const daw::transport::TransportSnapshot& snapshot) {
  return "status " + std::to_string(static_cast<int>(snapshot.status)) + " at " +
         std::to_string(snapshot.position_beats) + " beats (" +
         std::to_string(snapshot.position_samples) + " samples)";
}

struct PlayedNote {
  std::uint8_t key = 0;
  std::uint64_t position = 0;  // on the transport
  std::uint64_t frame = 0;     // among the frames the instrument rendered
  bool operator==(const PlayedNote&) const = default;
};

std::string note_text(const PlayedNote& note) {
  return std::to_string(note.key) + "@" + std::to_string(note.position) + " (frame " +
         std::to_string(note.frame) + ")";
}
void PrintTo(const PlayedNote& note, std::ostream* out) { *out << note_text(note); }

std::string notes_text(const std::vector<PlayedNote>& notes) {
  std::string text;
  for (const PlayedNote& note : notes) {
    text += (text.empty() ? "" : ", ") + note_text(note);
  }
  return text.empty() ? "none" : text;
}

std::vector<PlayedNote> played(const NoteRecordingInstrument::Log& log, bool on) {
  std::vector<PlayedNote> notes;
  for (const auto& entry : log.delivered) {
    const daw::midi::MidiMessage& message = entry.event.message;
    const bool note_on = message.kind == daw::midi::MidiMessageKind::NoteOn && message.data2 != 0;
    const bool note_off = message.kind == daw::midi::MidiMessageKind::NoteOff ||
                          (message.kind == daw::midi::MidiMessageKind::NoteOn && message.data2 == 0);
    if (on ? note_on : note_off) {
      notes.push_back({message.data1, entry.position(), entry.rendered_frame()});
    }
  }
  return notes;
}

class JackEngineRestart : public ::testing::TestWithParam<RestartCase> {
 protected:
  void SetUp() override {
    if (!korvanel::testing::private_jack_server_configured() ||
        !daw::audio_device::jack_server_answers()) {
      GTEST_SKIP() << "no private JACK server in this run (scripts/test.sh starts one)";
    }
  }
  // The page's audio_set_engine_config without editor views; `in_the_gap` runs once the old
  // runtime is gone and before the new one starts.
  void configure(const protocol::EngineConfigInput& config,
                 std::function<void()> in_the_gap = {}) {
    auto reply = engine_config::prepare_engine_config(
        audio, config, {},
        engine_config::testing_support::without_editor_views(audio, std::move(in_the_gap)));
    ASSERT_TRUE(reply) << reply.error();
  }
  std::shared_ptr<const TransportRecord> running_transport() {
    auto slot = audio.runtime_slot().lock();
    return slot && **slot ? (**slot)->shared_transport() : nullptr;
  }

  AudioEngineState audio = create_engine_registries();
  testing::RecordingMidiLibrary midi;
  Engine engine;
};

TEST_P(JackEngineRestart, TheNewRuntimePlaysOnFromWhereTheTransportStands) {
  const RestartCase& restart = GetParam();
  configure(config_of(48000, 256));
  ASSERT_EQ(audio.engine_epoch(), 1u);
  const auto before = testing::insert_note_recorder(audio);
  engine.start({[](BackendEvent) {}, std::nullopt, audio, [this] { return midi.make_backend(); }});
  testing::transport_and_wait(engine, transport_command::LoadProjectAndSeek{
                                          project::Project{testing::loop_project(kLoop).model(), {}},
                                          0.0});
  testing::transport_and_wait(engine,
                              transport_command::SetLoopRange{true, kLoop.loop_start, kLoop.loop_end});
  testing::transport_and_wait(engine, transport_command::Play{});
  ASSERT_TRUE(within_patience([&] {
    const std::uint64_t first = before->first_playing_frame.load();
    return first != NoteRecordingInstrument::kNotYet && before->frames.load() >= first + 24000;
  })) << "the first runtime never played";
  const std::shared_ptr<const TransportRecord> old_transport = running_transport();

  // Between the runtimes the page seeks: the transport moves there, and the new runtime
  // plays from there.
  std::chrono::steady_clock::time_point seeked;
  configure(config_of(restart.sample_rate, restart.buffer_size), [this, &seeked] {
    seeked = std::chrono::steady_clock::now();
    testing::transport_and_wait(engine, transport_command::Seek{kSeekInTheGap});
  });
  ASSERT_EQ(audio.engine_epoch(), 2u);
  const std::shared_ptr<const TransportRecord> transport = running_transport();
  ASSERT_TRUE(transport);
  ASSERT_NE(transport, old_transport);
  // The page puts the instrument back once the restart answered, and presses Play again.
  const auto after = testing::insert_note_recorder(audio);
  testing::transport_and_wait(engine, transport_command::Play{});

  std::optional<TransportReading> first_played;
  const bool plays = within_patience([&] {
    if (transport->state() != PlayState::kPlaying) return false;
    first_played = transport->read();
    return true;
  });
  ASSERT_TRUE(plays) << "the new runtime is stopped at " << transport->read().position
                     << " samples; the snapshot: " << snapshot_text(engine.transport_snapshot());
  // It plays on from the seek, no further than the time since then took the transport (on
  // the engine's own clock between the runtimes, on the new one's since), round the loop; a
  // callback's clock runs up to its period ahead of the time it renders.
  const std::uint64_t pass =
      testing::loop_samples(kLoop.loop_end) - testing::loop_samples(kLoop.loop_start);
  const std::chrono::duration<double> since = std::chrono::steady_clock::now() - seeked;
  const std::uint64_t most =
      static_cast<std::uint64_t>(since.count() * transport->sample_rate.load()) + 2048;
  const std::uint64_t ahead =
      (first_played->position + pass - testing::loop_samples(kSeekInTheGap)) % pass;
  EXPECT_LE(ahead, most) << "the new runtime started at " << first_played->position
                         << " samples";

  // The snapshot says playing and moves on.
  const daw::transport::TransportSnapshot seen = engine.transport_snapshot();
  daw::transport::TransportSnapshot later = seen;
  EXPECT_TRUE(within_patience([&] {
    later = engine.transport_snapshot();
    return later.snapshot_revision > seen.snapshot_revision + 1 &&
           later.position_samples != seen.position_samples;
  })) << "the snapshot stays " << snapshot_text(seen);
  EXPECT_EQ(seen.status, daw::transport::TransportStatus::Playing) << snapshot_text(seen);
  EXPECT_EQ(later.status, daw::transport::TransportStatus::Playing) << snapshot_text(later);

  // Half again a pass after the instrument first played, and a period more.
  const bool heard = within_patience([&] {
    const std::uint64_t first = after->first_playing_frame.load();
    return first != NoteRecordingInstrument::kNotYet &&
           after->frames.load() >= first + pass + pass / 2 + restart.buffer_size;
  });
  const std::uint64_t rendered = after->frames.load();
  testing::transport_and_wait(engine, transport_command::Stop{});
  engine.take_and_stop();
  (**audio.runtime_slot().lock()).reset();
  ASSERT_TRUE(heard) << "the instrument the new runtime plays never played";

  // Every note-on at its place in the pass, a pass apart from the one before of its key.
  const std::uint64_t start_note = testing::loop_samples(kLoop.loop_start);
  const std::uint64_t inside_note = testing::loop_samples(kLoop.loop_end / 3.0);
  const std::uint64_t length = testing::loop_samples(kLoop.loop_end / 8.0);
  const std::vector<PlayedNote> ons = played(*after, true);
  const std::vector<PlayedNote> offs = played(*after, false);
  ASSERT_GE(ons.size(), 2u) << notes_text(ons);
  std::vector<PlayedNote> expected;
  for (const PlayedNote& on : ons) {
    if (expected.empty()) {
      expected.push_back(on.key == testing::kLoopStartKey
                             ? PlayedNote{on.key, start_note, on.frame}
                             : PlayedNote{testing::kInsideKey, inside_note, on.frame});
      continue;
    }
    const PlayedNote& previous = expected.back();
    const bool inside_next = previous.key == testing::kLoopStartKey;
    const std::uint64_t distance = inside_next ? inside_note - start_note
                                               : pass - (inside_note - start_note);
    expected.push_back({inside_next ? testing::kInsideKey : testing::kLoopStartKey,
                        inside_next ? inside_note : start_note, previous.frame + distance});
  }
  EXPECT_EQ(ons, expected);

  // Each note the instrument had time to end ends a note length on.
  std::vector<PlayedNote> unended;
  for (const PlayedNote& on : ons) {
    if (on.frame + length >= rendered) continue;
    const PlayedNote off{on.key, on.position + length, on.frame + length};
    if (std::find(offs.begin(), offs.end(), off) == offs.end()) unended.push_back(on);
  }
  EXPECT_TRUE(unended.empty()) << "without their note-off: " << notes_text(unended)
                               << "; note-offs " << notes_text(offs);
}

INSTANTIATE_TEST_SUITE_P(Restarts, JackEngineRestart,
                         ::testing::Values(RestartCase{"AnotherBufferSize", 48000, 1024},
                                           RestartCase{"AnotherRate", 44100, 256}),
                         [](const ::testing::TestParamInfo<RestartCase>& tested) {
                           return tested.param.name;
                         });

}  // namespace
}  // namespace korvanel::runtime
