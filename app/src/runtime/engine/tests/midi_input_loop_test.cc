// Incoming MIDI through whole engine turns: mapped values evaluated once per turn, commands
// and learn raised as their message is taken, the note report's stream.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "korvanel/runtime/engine/engine_thread.h"
#include "midi_input_test_support.h"
#include "recording_midi_output_backend.h"

namespace korvanel::runtime {
namespace {

namespace ec = engine_command;
namespace c = protocol;
using project::MidiChannelSelector;
using namespace testing;
using namespace std::chrono_literals;

class MidiInputLoop : public ::testing::Test {
 protected:
  // Builds an EngineLoop that reports events into `events`, reads time from `now`, records MIDI
  // output in memory and opens no input device; commands go in through `sender` and are taken when
  // a turn runs.
  MidiInputLoop() {
    ChannelPair<EngineCommand> channel = make_channel<EngineCommand>();
    sender = channel.sender;
    EngineThreadArgs args;
    args.events = [this](BackendEvent event) { events.push_back(std::move(event)); };
    args.commands = std::move(channel.receiver);
    args.own_sender = channel.sender;
    args.audio = AudioEngineState({});
    args.midi_backend = [] {
      return std::make_unique<daw::midi::testing::RecordingMidiOutputBackend>();
    };
    args.now = [this] { return now; };
    // Control ports are named only; no device opens.
    args.midi_input_opener = offline_midi_inputs();
    loop = std::make_unique<EngineLoop>(std::move(args));
  }

  void send(EngineCommand command) { EXPECT_FALSE(sender.send(std::move(command))); }
  void turn() {
    ASSERT_TRUE(loop->run_turn());
    // Each turn moves the clock 16 ms on, so no two turns share a time.
    now += 16ms;
  }

  SessionInstant now{};
  std::vector<BackendEvent> events;
  EngineCommandSender sender;
  std::unique_ptr<EngineLoop> loop;
};

TEST_F(MidiInputLoop, ATurnEvaluatesOnlyTheLatestValueOfEachRow) {
  project::MidiMappingDefinition macro =
      cc_mapping("macro", std::nullopt, MidiChannelSelector::all(), 1, macro_target("m"));
  macro.takeover = "jump";
  send(ec::SetMidiPortRoles{{"ctl"}, {}});
  send(ec::SetMidiMappings{{project_entry(macro),
                            global_entry(cc_mapping("cmd", std::nullopt, MidiChannelSelector::all(),
                                                    2, command_target("record")))}});
  // Three messages before one turn: the row for controller 1 sees 0 then 127 and evaluates only
  // 127, giving one intent of 1.0 for "m", and the command on controller 2 is raised as well.
  send(cc_in("ctl", 0, 1, 0));
  send(cc_in("ctl", 0, 1, 127));
  send(cc_in("ctl", 0, 2, 127));
  turn();
  EXPECT_EQ(payloads_of<backend_event::MidiMacroIntent>(events),
            (std::vector<c::MidiMacroIntentBatch>{{{{"m", 1.0}}}}));
  EXPECT_EQ(payloads_of<backend_event::MidiMappedCommand>(events),
            (std::vector<c::MidiMappedCommandEvent>{{"cmd", "record"}}));
  events.clear();

  // Nothing new: no intent.
  turn();
  EXPECT_TRUE(payloads_of<backend_event::MidiMacroIntent>(events).empty());
}

TEST_F(MidiInputLoop, NoteReportsCarryTheThreadsStream) {
  send(ec::SetMidiNoteIngressEnabled{true});
  send(note_on_in("keys", 0, 60, 100));
  send(note_off_in("keys", 0, 60));
  turn();
  const auto notes = payloads_of<backend_event::MidiInputNote>(events);
  ASSERT_EQ(notes.size(), 2u);
  // A version-4 UUID in its hyphenated form, the same for the whole thread.
  const std::string& stream = notes[0].stream_epoch;
  // Checks the length, the first hyphen and the version digit; the second report keeps the same
  // stream, and sequences count up from 0.
  ASSERT_EQ(stream.size(), 36u);
  EXPECT_EQ(stream[8], '-');
  EXPECT_EQ(stream[14], '4');
  EXPECT_EQ(notes[1].stream_epoch, stream);
  EXPECT_EQ(notes[0].sequence, 0u);
  EXPECT_EQ(notes[1].sequence, 1u);
}

}  // namespace
}  // namespace korvanel::runtime
