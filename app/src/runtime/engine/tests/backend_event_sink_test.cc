/*
 * Tests that the backend event sink turns each backend and plugin event into a page event name and
 * a JSON payload, and passes them to a page emitter. A table of cases pairs each event with the
 * name and payload text it should produce, and some alternatives appear more than once to cover
 * empty lists and absent values. One test pushes the whole table through a sink from
 * forward_backend_event_sink and compares payloads as parsed JSON. Another checks that the table
 * reaches every alternative of both variants. The rest use write_backend_event to pin exact bytes,
 * and check that a refused emit is dropped and that sink copies used from six threads deliver
 * whole payloads in each producer's order.
 */
#include "korvanel/runtime/engine/backend_event_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "daw/core/json/value.h"
#include "recording_emitter.h"

namespace korvanel::runtime {
namespace {

namespace c = protocol;
namespace be = backend_event;
namespace pe = plugin_event;
using daw::json::Document;
using daw::json::Kind;
using daw::json::Value;

using Emitted = korvanel::testing::RecordedEvent;
using korvanel::testing::RecordingEmitter;

// An emitter that refuses every event but counts each call, so a test can show that every event
// still reached it once and that the sink does not throw on failure.
class RefusingEmitter final : public daw::PageEventEmitter {
 public:
  daw::Status emit(std::string_view, std::string_view) override {
    ++calls;
    return daw::fail("window closed");
  }
  std::atomic<int> calls{0};
};

// Equal as JSON, with object keys in the same order and numbers of the same kind (an
// integral f64 stays 4.0, never 4).
bool same_json(const Value& a, const Value& b) {
  // Comparing kinds first lets each case below read both values with the same accessor, so an
  // unsigned 4 and a floating 4.0 never compare as equal.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return a.as_bool() == b.as_bool();
    case Kind::unsigned_integer:
      return a.as_unsigned() == b.as_unsigned();
    case Kind::negative_integer:
      return a.as_negative() == b.as_negative();
    case Kind::floating:
      return a.as_float() == b.as_float();
    case Kind::string:
      return a.as_string() == b.as_string();
    case Kind::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_json(a.items()[i], b.items()[i])) return false;
      }
      return true;
    case Kind::object:
      if (a.size() != b.size()) return false;
      // Members are compared by position, so the same keys in a different order count as different
      // JSON.
      for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& ma = a.members()[i];
        const auto& mb = b.members()[i];
        if (ma.key != mb.key || !same_json(ma.value, mb.value)) return false;
      }
      return true;
  }
  // Reached only for a kind the switch does not list.
  return false;
}

// Because ASSERT_TRUE returns from this helper only, a payload that fails to parse ends that one
// case, and the calling test goes on with the next.
void expect_same_json(std::string_view actual, std::string_view expected, std::string_view what) {
  const auto got = Document::parse(actual);
  const auto want = Document::parse(expected);
  ASSERT_TRUE(got) << what << ": " << actual;
  ASSERT_TRUE(want) << what << ": bad expectation " << expected;
  EXPECT_TRUE(same_json(got->root(), want->root()))
      << what << "\n  got:  " << actual << "\n  want: " << expected;
}

// A snapshot full of edge values whose expected payload lives in the table: the largest uint64
// revision, a float bpm, and an infinite loop end.
daw::transport::TransportSnapshot playing_snapshot() {
  daw::transport::TransportSnapshot s;
  s.status = daw::transport::TransportStatus::Playing;
  s.position_beats = 4.5;
  s.insertion_marker = 2.0;
  s.position_samples = 108000;
  s.project_revision = 7;
  s.transport_revision = 3;
  // Expected as 18446744073709551615, which fits only if the writer keeps it as an unsigned
  // integer rather than a double.
  s.snapshot_revision = std::numeric_limits<std::uint64_t>::max();
  s.sync_mode = daw::transport::TransportSyncMode::MidiClockSlave;
  // 0.1f is not exactly 0.1, yet the table expects the text 0.1, so the writer must print the
  // float's shortest form, not its widened double value.
  s.bpm = 0.1f;
  s.loop_enabled = true;
  s.loop_start = 8.0;
  // Infinity has no JSON form, and the table expects "loopEnd":null for it.
  s.loop_end = std::numeric_limits<double>::infinity();
  s.automation_write_epoch = 2;
  s.automation_write_lock_revision = 5;
  return s;
}

c::RecordedAudioClip recorded_clip() {
  c::RecordedAudioClip recorded;
  recorded.track_id = "t1";
  recorded.clip.id = "clip-1";
  recorded.clip.start_beat = 3.75;
  recorded.clip.length_beats = 8.0;
  // The third field is absent, and the expected audioFile object has only source and path.
  // sourceOffsetSamples 0 and gainDb 0.0 appear in the payload although this function never sets
  // them.
  recorded.clip.audio_file = {"app", "recordings/take 1.wav", std::nullopt};
  // A negative shift, expected as -256 in appliedShiftSamples.
  recorded.applied_shift_samples = -256;
  recorded.recording = {48000, 2, 384000, true};
  return recorded;
}

// One table row: label names the row in failure messages, and name and payload are the expected
// event name and payload text.
struct Case {
  const char* label;
  BackendEvent event;
  const char* name;
  const char* payload;
};

// Wraps a plugin event in the backend Plugin alternative, so plugin events share the same table
// and sink.
BackendEvent plugin(PluginEvent event) {
  return be::Plugin{std::move(event)};
}

// Builds a fresh vector on each call. Other shapes checked here: devices-changed sends null,
// capture progress sends a bare array, and a NaN parameter value becomes null.
std::vector<Case> every_variant() {
  using c::MidiActivityKind;
  using daw::midi::CcMessageType;
  return {
      {"snapshot", be::TransportSnapshotChanged{playing_snapshot()}, "transport:snapshot-changed",
       R"({"status":"playing","positionBeats":4.5,"insertionMarker":2.0,"positionSamples":108000,)"
       R"("projectRevision":7,"transportRevision":3,"snapshotRevision":18446744073709551615,)"
       R"("syncMode":"midiClockSlave","bpm":0.1,"loopEnabled":true,"loopStart":8.0,)"
       R"("loopEnd":null,"automationWriteEpoch":2,"automationWriteLockRevision":5})"},
      {"recording note", be::RecordingNote{{{"t1", "t2"}, 60, 100, 1.5, 0.015625}},
       "recording:note",
       R"({"trackIds":["t1","t2"],"pitch":60,"velocity":100,"startBeat":1.5,)"
       R"("lengthBeats":0.015625})"},
      {"recording cc", be::RecordingCc{{{"t1"}, CcMessageType::PitchBend, 0, 16383, 2.0}},
       "recording:cc",
       R"({"trackIds":["t1"],"messageType":"pitchBend","ccNumber":0,"value":16383,"beat":2.0})"},
      {"recording channel pressure",
       be::RecordingCc{{{}, CcMessageType::ChannelAftertouch, 0, 90, 0.0}}, "recording:cc",
       R"({"trackIds":[],"messageType":"channelAftertouch","ccNumber":0,"value":90,"beat":0.0})"},
      {"devices changed", be::DevicesChanged{}, "audio:devices-changed", "null"},
      {"input activity",
       be::MidiInputActivity{{{{"Keys", 9, MidiActivityKind::note_on, 36},
                               {"Clock", 0, MidiActivityKind::pulse, std::nullopt},
                               {"Keys", 15, MidiActivityKind::note_off, 127}}}},
       "midi:input-activity",
       R"({"activities":[{"port":"Keys","channel":9,"kind":"noteOn","pitch":36},)"
       R"({"port":"Clock","channel":0,"kind":"pulse","pitch":null},)"
       R"({"port":"Keys","channel":15,"kind":"noteOff","pitch":127}]})"},
      {"output activity",
       be::MidiOutputActivity{{{{"Synth", 1, 110, 3}, {std::nullopt, 0, 0, 4294967295u}}}},
       "midi:output-activity",
       R"({"activities":[{"port":"Synth","channel":1,"peakVelocity":110,"heldCount":3},)"
       R"({"port":null,"channel":0,"peakVelocity":0,"heldCount":4294967295}]})"},
      {"input note",
       be::MidiInputNote{{"epoch-1", 18446744073709551615u, 1234567, c::MidiCaptureClock::arrival,
                          "Keys", 3, c::MidiInputNoteKind::note_off, 64, 0}},
       "midi:input-note",
       R"({"streamEpoch":"epoch-1","sequence":18446744073709551615,"occurredAtMicros":1234567,)"
       R"("captureClock":"arrival","port":"Keys","channel":3,"kind":"noteOff","pitch":64,)"
       R"("velocity":0})"},
      {"mapped command", be::MidiMappedCommand{{"m1", "transport.play"}}, "midi:mapped-command",
       R"({"mappingId":"m1","command":"transport.play"})"},
      {"learn captured", be::MidiLearnCaptured{{"usb:keys", 16, 74, 127}}, "midi:learn-captured",
       R"({"deviceKey":"usb:keys","channel":16,"ccNumber":74,"value":127})"},
      {"macro intent", be::MidiMacroIntent{{{{"macro-a", 0.25}, {"macro-b", 1.0}}}},
       "midi:macro-intent",
       R"({"intents":[{"macroId":"macro-a","normalized":0.25},)"
       R"({"macroId":"macro-b","normalized":1.0}]})"},
      {"monitor",
       be::MidiMonitorEvent{{{{"usb:keys", 1, "noteOff", 60, 0, "track"},
                              {"usb:pads", 10, "cc", 7, 100, "control"}}}},
       "midi:monitor-event",
       R"({"events":[{"deviceKey":"usb:keys","channel":1,"kind":"noteOff","number":60,)"
       R"("value":0,"routedTo":"track"},{"deviceKey":"usb:pads","channel":10,"kind":"cc",)"
       R"("number":7,"value":100,"routedTo":"control"}]})"},
      {"monitor, nothing", be::MidiMonitorEvent{}, "midi:monitor-event", R"({"events":[]})"},
      {"initial programs", be::InitialProgramsSent{{{"t1", "t3"}}},
       "transport:initial-programs-sent", R"({"trackIds":["t1","t3"]})"},
      {"capture progress",
       be::CaptureProgress{
           {{"t1", 4.0, 48000, 256, 2, {-0.5f, 0.5f}, 1024}, {"t2", 0.0, 44100, 128, 0, {}, 0}}},
       "recording:capture-progress",
       R"([{"trackId":"t1","startBeats":4.0,"sampleRate":48000,"bucketFrames":256,)"
       R"("firstBucketIndex":2,"peaks":[-0.5,0.5],"frames":1024},)"
       R"({"trackId":"t2","startBeats":0.0,"sampleRate":44100,"bucketFrames":128,)"
       R"("firstBucketIndex":0,"peaks":[],"frames":0}])"},
      {"capture progress, nothing", be::CaptureProgress{}, "recording:capture-progress", "[]"},
      {"recorded clip", be::RecordedAudioClip{recorded_clip()}, "recording:audio-clip",
       R"({"trackId":"t1","clip":{"id":"clip-1","startBeat":3.75,"lengthBeats":8.0,)"
       R"("audioFile":{"source":"app","path":"recordings/take 1.wav"},)"
       R"("sourceOffsetSamples":0,"gainDb":0.0},"appliedShiftSamples":-256,)"
       R"("recording":{"sampleRate":48000,"channelCount":2,"frames":384000,"truncated":true}})"},
      {"loop wrap", be::LoopWrap{{16.0}}, "recording:loop-wrap", R"({"loopStartBeats":16.0})"},
      {"bridge status",
       be::AraBridgeStatus{{"b1", c::AraBridgeState::degraded,
                            c::AraBridgeReasonCode::archive_corrupt, "bad \"archive\"", true}},
       "ara:bridge-status",
       R"({"bindingId":"b1","state":"degraded","reasonCode":"archiveCorrupt",)"
       R"("message":"bad \"archive\"","recoverable":true})"},
      // The bridge status record leaves an absent reason and message out, in the event as in
      // the reply of the bridge configuration.
      {"bridge status, no reason",
       be::AraBridgeStatus{{"b2", c::AraBridgeState::active, std::nullopt, std::nullopt, false}},
       "ara:bridge-status", R"({"bindingId":"b2","state":"active","recoverable":false})"},

      {"scan started", plugin(pe::ScanStarted{{12}}), "plugin:scan-started", R"({"total":12})"},
      {"scan progress", plugin(pe::ScanProgress{{3, 12, "/usr/lib/vst3/Ä.vst3"}}),
       "plugin:scan-progress",
       R"({"completed":3,"total":12,"currentPath":"/usr/lib/vst3/Ä.vst3"})"},
      {"scan failed item", plugin(pe::ScanFailedItem{{"/x/b.vst3", "probe timed out"}}),
       "plugin:scan-failed-item", R"({"path":"/x/b.vst3","reason":"probe timed out"})"},
      {"scan completed", plugin(pe::ScanCompleted{{10, 2, 1500, "cancelled"}}),
       "plugin:scan-completed",
       R"({"indexedCount":10,"failedCount":2,"durationMs":1500,"error":"cancelled"})"},
      {"scan completed, no error", plugin(pe::ScanCompleted{{10, 0, 0, std::nullopt}}),
       "plugin:scan-completed",
       R"({"indexedCount":10,"failedCount":0,"durationMs":0,"error":null})"},
      {"param changed",
       plugin(pe::ParamChanged{{"inst-1",
                                {{7, 0.1f, true},
                                 {4294967295u, 1.0f, false},
                                 {8, std::numeric_limits<float>::quiet_NaN(), false}}}}),
       "plugin:param-changed",
       R"({"instanceId":"inst-1","params":[{"paramId":7,"normalizedValue":0.1,"fromHost":true},)"
       R"({"paramId":4294967295,"normalizedValue":1.0,"fromHost":false},)"
       R"({"paramId":8,"normalizedValue":null,"fromHost":false}]})"},
      {"param changed, nothing", plugin(pe::ParamChanged{{"inst-1", {}}}), "plugin:param-changed",
       R"({"instanceId":"inst-1","params":[]})"},
      {"gesture started", plugin(pe::ParamGestureStarted{{"inst-1", 9}}),
       "plugin:param-gesture-started", R"({"instanceId":"inst-1","paramId":9})"},
      {"gesture ended", plugin(pe::ParamGestureEnded{{"inst-1", 9}}), "plugin:param-gesture-ended",
       R"({"instanceId":"inst-1","paramId":9})"},
      {"instance crashed",
       plugin(pe::InstanceCrashed{{"inst-1", "t1", "process_audio panic / Err (3)", 3}}),
       "plugin:instance-crashed",
       R"j({"instanceId":"inst-1","trackId":"t1","message":"process_audio panic / Err (3)",)j"
       R"j("panicCount":3})j"},
      {"auto recovered", plugin(pe::AutoRecovered{{"inst-1", "t1", 2}}), "plugin:auto-recovered",
       R"({"instanceId":"inst-1","trackId":"t1","panicCount":2})"},
      {"auto bypassed", plugin(pe::AutoBypassed{{"inst-1", "t1", "ZamComp", 3}}),
       "plugin:auto-bypassed",
       R"({"instanceId":"inst-1","trackId":"t1","displayLabel":"ZamComp","finalPanicCount":3})"},
      {"window closed", plugin(pe::WindowClosed{{"inst-2"}}), "plugin:window-closed",
       R"({"instanceId":"inst-2"})"},
      {"header learn", plugin(pe::WindowHeaderAction{{"inst-2", c::PluginHeaderAction::learn}}),
       "plugin:window-header-action", R"({"instanceId":"inst-2","action":"learn"})"},
      {"header clear", plugin(pe::WindowHeaderAction{{"inst-2", c::PluginHeaderAction::clear}}),
       "plugin:window-header-action", R"({"instanceId":"inst-2","action":"clear"})"},
  };
}

TEST(BackendEventSink, EveryVariantReachesThePageByNameAndPayload) {
  const std::vector<Case> cases = every_variant();
  auto page = std::make_shared<RecordingEmitter>();
  const BackendEventSink sink = forward_backend_event_sink(page);
  // Events go out in table order, and the checks below match them to cases by index, so they rely
  // on the recording emitter keeping that order.
  for (const Case& c : cases)
    sink(c.event);

  const std::vector<Emitted> events = page->events();
  // Sizes must match before the indexed loop, or it could read past the recorded events.
  ASSERT_EQ(events.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(events[i].name, cases[i].name) << cases[i].label;
    expect_same_json(events[i].payload, cases[i].payload, cases[i].label);
  }
}

TEST(BackendEventSink, TheTableCoversEveryAlternative) {
  // One flag per alternative, set from each case's variant index. Adding an alternative without a
  // table row leaves a flag false, and the failure names its index.
  std::vector<bool> backend(std::variant_size_v<BackendEventVariant>);
  std::vector<bool> plugins(std::variant_size_v<PluginEventVariant>);
  for (const Case& c : every_variant()) {
    backend[c.event.index()] = true;
    // Only Plugin cases fill the plugin flags, using the index of the inner event.
    if (const auto* p = std::get_if<be::Plugin>(&c.event)) plugins[p->event.index()] = true;
  }
  for (std::size_t i = 0; i < backend.size(); ++i)
    EXPECT_TRUE(backend[i]) << "BackendEvent " << i;
  for (std::size_t i = 0; i < plugins.size(); ++i)
    EXPECT_TRUE(plugins[i]) << "PluginEvent " << i;
}

// Unlike the table test, these compare raw bytes, so key order, spacing and the choice between
// null, {} and [] must match exactly.
TEST(BackendEventSink, ExactBytesOfTheSpecialShapes) {
  // Null, not an empty object; an empty array, not null.
  EXPECT_EQ(write_backend_event(be::DevicesChanged{})->payload, "null");
  EXPECT_EQ(write_backend_event(be::CaptureProgress{})->payload, "[]");
  // The clock pulse and the unnamed output port keep their keys, as null.
  EXPECT_EQ(
      write_backend_event(be::MidiInputActivity{{{{"Clock", 0, c::MidiActivityKind::pulse, {}}}}})
          ->payload,
      R"({"activities":[{"port":"Clock","channel":0,"kind":"pulse","pitch":null}]})");
  EXPECT_EQ(write_backend_event(be::MidiOutputActivity{{{{std::nullopt, 2, 64, 1}}}})->payload,
            R"({"activities":[{"port":null,"channel":2,"peakVelocity":64,"heldCount":1}]})");
  // The snapshot is the one writer the snapshot query answers with.
  const auto snapshot = playing_snapshot();
  // The event payload must equal transport_snapshot_json byte for byte, so the event and the
  // snapshot query answer with the same text.
  EXPECT_EQ(write_backend_event(be::TransportSnapshotChanged{snapshot})->payload,
            daw::transport::transport_snapshot_json(snapshot));
}

TEST(BackendEventSink, GestureEventsDifferOnlyInName) {
  // The quotes in the instance id check escaping: the payload must carry "inst \"7\"".
  const c::PluginParamGestureEvent gesture{"inst \"7\"", 123};
  const auto started = write_backend_event(plugin(pe::ParamGestureStarted{gesture}));
  const auto ended = write_backend_event(plugin(pe::ParamGestureEnded{gesture}));
  ASSERT_TRUE(started);
  ASSERT_TRUE(ended);
  EXPECT_EQ(started->name, "plugin:param-gesture-started");
  EXPECT_EQ(ended->name, "plugin:param-gesture-ended");
  // Equal payloads show that only the event name tells a gesture start from its end.
  EXPECT_EQ(started->payload, ended->payload);
  EXPECT_EQ(started->payload, R"({"instanceId":"inst \"7\"","paramId":123})");
}

TEST(BackendEventSink, ARefusedEmitIsDroppedQuietly) {
  auto page = std::make_shared<RefusingEmitter>();
  const BackendEventSink sink = forward_backend_event_sink(page);
  for (const Case& c : every_variant())
    EXPECT_NO_THROW(sink(c.event)) << c.label;
  // Exactly one call per case means each refused event was dropped, not retried. every_variant is
  // rebuilt here, and it yields the same number of rows.
  EXPECT_EQ(page->calls.load(), static_cast<int>(every_variant().size()));
}

// Six threads each hold their own copy of the sink and emit 200 mapped commands interleaved with
// 200 devices-changed events.
TEST(BackendEventSink, CopiesOfTheSinkShareOneHandleAcrossThreads) {
  auto page = std::make_shared<RecordingEmitter>();
  const BackendEventSink sink = forward_backend_event_sink(page);
  constexpr int kThreads = 6;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The sink is captured by value, so each thread calls a separate copy that leads to the same
    // emitter.
    threads.emplace_back([copy = sink, t] {
      for (int i = 0; i < kEach; ++i) {
        copy(be::MidiMappedCommand{{"m" + std::to_string(t), std::to_string(i)}});
        copy(be::DevicesChanged{});
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();

  // Each payload arrives whole, and each producer's events in the order it raised them.
  std::vector<int> next(kThreads, 0);
  int devices = 0;
  for (const Emitted& e : page->events()) {
    if (e.name == "audio:devices-changed") {
      EXPECT_EQ(e.payload, "null");
      ++devices;
      continue;
    }
    ASSERT_EQ(e.name, "midi:mapped-command");
    const auto document = Document::parse(e.payload);
    ASSERT_TRUE(document) << e.payload;
    const Value& root = document->root();
    // mappingId is "m" followed by the thread index, so dropping the first character and parsing
    // gives the producer: "m5" gives 5.
    const int t = std::stoi(std::string(root.find("mappingId")->as_string()).substr(1));
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // The command is the loop counter as text, so it must equal the producer's next expected
    // number. A gap or a swap within one thread fails here.
    EXPECT_EQ(root.find("command")->as_string(), std::to_string(next[t]));
    ++next[t];
  }
  // 6 threads times 200 gives 1200 devices-changed events, each with the whole payload null.
  EXPECT_EQ(devices, kThreads * kEach);
  // Every counter ending at 200 shows that no mapped command was lost.
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(next[t], kEach);
}

}  // namespace
}  // namespace korvanel::runtime
