/*
 * Checks the exact payload bytes and event names produced by the event builders, and how the
 * note-kind and plug-in failure-kind enums are written and read by name. Each builder returns a
 * handle whose name and payload are compared as strings, so key order, number format and escaping
 * are all fixed by these tests. Two probe records place each enum between neighbouring fields to
 * check that it is written in place as a plain string. The recovery payload is also read back and
 * compared with the value it came from.
 */
#include "korvanel/protocol/event_payloads.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "daw/core/json/io.h"

namespace korvanel::protocol {
namespace {

TEST(EventPayloads, ExactBytes) {
  // An empty track list still writes the key with an empty array, while an empty progress list
  // writes a bare "[]", because the progress payload is a top-level array.
  EXPECT_EQ(initial_programs_sent_event({{"t1", "t2"}})->payload, R"({"trackIds":["t1","t2"]})");
  EXPECT_EQ(initial_programs_sent_event({})->payload, R"({"trackIds":[]})");
  const auto status = audio_status_changed_event({"loading"});
  EXPECT_EQ(status->name, "audio:status-changed");
  EXPECT_EQ(status->payload, R"({"status":"loading"})");

  // The bucket index is the largest u64 and must be written exactly. startBeats 4.0 keeps its
  // ".0", and the NaN peak is written as null.
  const RecordingCaptureProgress progress{"t1",
                                          4.0,
                                          48000,
                                          256,
                                          18446744073709551615u,
                                          {0.5f, std::numeric_limits<float>::quiet_NaN(), 0.1f},
                                          1024};
  const auto event = recording_capture_progress_event({progress});
  EXPECT_EQ(event->name, "recording:capture-progress");
  EXPECT_EQ(event->payload,
            R"([{"trackId":"t1","startBeats":4.0,"sampleRate":48000,"bucketFrames":256,)"
            R"("firstBucketIndex":18446744073709551615,"peaks":[0.5,null,0.1],"frames":1024}])");
  EXPECT_EQ(recording_capture_progress_event({})->payload, "[]");
}

TEST(EventPayloads, PanicMonitorReportsExactBytes) {
  // Quotes inside strings are escaped, the slash and parentheses are left as they are, and the
  // panic count of 4294967295 is written in full.
  const auto crashed = plugin_instance_crashed_event(
      {"inst-1", "track \"a\"", "process_audio panic / Err (3)", 4294967295u});
  EXPECT_EQ(crashed->name, "plugin:instance-crashed");
  EXPECT_EQ(crashed->payload,
            R"j({"instanceId":"inst-1","trackId":"track \"a\"",)j"
            R"j("message":"process_audio panic / Err (3)","panicCount":4294967295})j");
  const auto bypassed = plugin_auto_bypassed_event({"inst-1", "t1", "ZamComp", 3});
  EXPECT_EQ(bypassed->name, "plugin:auto-bypassed");
  EXPECT_EQ(bypassed->payload, R"({"instanceId":"inst-1","trackId":"t1","displayLabel":"ZamComp",)"
                               R"("finalPanicCount":3})");
}

// The note kind and the plug-in failure kind, written inside a payload between their
// neighbours as the live-input and recovery payloads carry them.
struct NoteKindProbe {
  std::uint8_t channel = 0;
  MidiInputNoteKind kind = MidiInputNoteKind::note_on;
  std::uint8_t pitch = 0;
};
// Lists the JSON names with member pointers in the order they are written: channel, kind, pitch.
constexpr auto json_record(NoteKindProbe*) {
  return daw::json::record<NoteKindProbe>(
      "NoteKindProbe", field("channel", &NoteKindProbe::channel),
      field("kind", &NoteKindProbe::kind), field("pitch", &NoteKindProbe::pitch));
}

struct FailureKindProbe {
  std::string display_label;
  BrokenPluginFailureKind failure_kind = BrokenPluginFailureKind::other;
  std::string message;
};
// The same pattern for the failure kind, with the enum placed between two string fields.
constexpr auto json_record(FailureKindProbe*) {
  using F = FailureKindProbe;
  return daw::json::record<F>("FailureKindProbe", field("displayLabel", &F::display_label),
                              field("failureKind", &F::failure_kind),
                              field("message", &F::message));
}

TEST(EventPayloads, RecoveryPluginFailureKeysInOrder) {
  // The identifier is written as a nested object with a "format":"vst3" entry ahead of its path
  // and class id. The whole payload must read back as a RecoveryPluginFailure equal to the input.
  const BrokenPlugin failure{"inst-1",
                             "__master__",
                             daw::plugin::Vst3PluginIdentifier{"/usr/lib/vst3/ZamComp.vst3",
                                                               "5A616D436F6D70000000000000000000"},
                             "master-fx-1: Comp \"A\"",
                             BrokenPluginFailureKind::activate_failed,
                             "ActivateFailed: setActive refused"};
  const auto event = recovery_plugin_failed_event(failure);
  EXPECT_EQ(event->name, "recovery:plugin-failed");
  EXPECT_EQ(event->payload,
            R"({"instanceId":"inst-1","trackId":"__master__","identifier":{"format":"vst3",)"
            R"("path":"/usr/lib/vst3/ZamComp.vst3","classId":"5A616D436F6D70000000000000000000"},)"
            R"("displayLabel":"master-fx-1: Comp \"A\"","failureKind":"activateFailed",)"
            R"("message":"ActivateFailed: setActive refused"})");
  EXPECT_EQ(daw::json::read_text<RecoveryPluginFailure>(event->payload).value(), failure);
}

// Enum names are camelCase strings and read back to the same value. read_text matches names
// case-sensitively and adds the line and column to its error text.
TEST(EventPayloads, NoteAndFailureKindsByName) {
  EXPECT_EQ(daw::json::to_compact(NoteKindProbe{3, MidiInputNoteKind::note_off, 64}),
            R"({"channel":3,"kind":"noteOff","pitch":64})");
  EXPECT_EQ(daw::json::to_compact(NoteKindProbe{1, MidiInputNoteKind::note_on, 0}),
            R"({"channel":1,"kind":"noteOn","pitch":0})");
  const std::pair<BrokenPluginFailureKind, const char*> kinds[] = {
      {BrokenPluginFailureKind::not_found, "notFound"},
      {BrokenPluginFailureKind::factory_failed, "factoryFailed"},
      {BrokenPluginFailureKind::class_id_mismatch, "classIdMismatch"},
      {BrokenPluginFailureKind::activate_failed, "activateFailed"},
      {BrokenPluginFailureKind::other, "other"},
  };
  for (const auto& [kind, name] : kinds) {
    EXPECT_EQ(daw::json::to_compact(FailureKindProbe{"Synth", kind, "gone"}),
              std::string(R"({"displayLabel":"Synth","failureKind":")") + name +
                  R"(","message":"gone"})");
    EXPECT_EQ(
        daw::json::read_text<BrokenPluginFailureKind>(std::string("\"") + name + "\"").value(),
        kind);
  }
  EXPECT_EQ(daw::json::read_text<MidiInputNoteKind>(R"("NoteOn")").error(),
            "unknown variant `NoteOn`, expected `noteOn` or `noteOff` at line 1 column 1");
}

}  // namespace
}  // namespace korvanel::protocol
