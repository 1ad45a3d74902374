// The twenty strip commands through the command table, with the audio commands they submit to
// the running engine on the in-memory device.

#include "korvanel/interface/strip_commands/bus_strip_commands.h"
#include "korvanel/interface/strip_commands/track_strip_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "command_harness.h"
#include "daw/audio_device/fake_audio_backend.h"
#include "daw/audio_graph/mixer_node_ids.h"
#include "daw/core/json/command_arguments.h"
#include "fake_backend_factory.h"
#include "korvanel/plugin_instances/plugin_instance_map.h"
#include "korvanel/plugin_instances/plugin_latency_registry.h"
#include "korvanel/runtime/audio_runtime.h"
#include "submitted_commands.h"

namespace korvanel::interface::strip_commands {
namespace {

using namespace std::chrono_literals;
using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::FakeAudioBackend;
using daw::audio_device::FakeDevice;
using daw::audio_device::FakeDeviceOptions;
using daw::audio_graph::track_input_node_id;
using Lines = std::vector<std::string>;

// The fixture gives these node ids labels too, so a command addressed to an instrument or clip
// node would print as owner:… or clip:…. No expected line contains one, which shows that tracks
// are addressed only by key or by track id.
constexpr std::uint64_t kOwner = 0x5151;   // the instrument of track "inst"
constexpr std::uint64_t kClipNode = 0x77;  // a clip source of track "two"
constexpr std::uint64_t kTwoOwner = 0x7272;

// This is a single stereo 48000 Hz output named Speakers, paced at 500 microseconds. Its
// before_period hook runs before each period, and a test holds the device through that hook.
FakeDeviceOptions speakers(std::function<void()> before_period = nullptr) {
  FakeDeviceOptions options;
  options.devices = {FakeDevice{"Speakers", AudioDeviceDirection::Output, 2, {48000}, true}};
  options.pace = std::chrono::microseconds(500);
  options.before_period = std::move(before_period);
  return options;
}

// Built before the fixture's device, which a test may hold.
struct DeviceSteps {
  std::shared_ptr<daw::audio_device::FakeDeviceSteps> steps_ =
      std::make_shared<daw::audio_device::FakeDeviceSteps>();
};

// DeviceSteps is a base class, so steps_ is constructed before every member, in particular before
// backend, whose initializer passes steps_ to FakeDeviceSteps::hook.
class StripCommands : protected DeviceSteps, public ::testing::Test {
 public:
  // Names every node id a test may see, gives "reg" an audio input and "inst" a plug-in
  // instrument, and leaves "none" with neither, which are the three kinds of track the record test
  // goes over.
  StripCommands() {
    submitted.text.name(track_input_node_id("reg"), "track:reg");
    submitted.text.name(track_input_node_id("inst"), "track:inst");
    submitted.text.name(track_input_node_id("none"), "track:none");
    submitted.text.name(track_input_node_id("two"), "track:two");
    submitted.text.name(kOwner, "owner:inst");
    submitted.text.name(kClipNode, "clip:two");
    submitted.text.name(kTwoOwner, "owner:two");
    audio->source_registry().update_track_input("reg", track_input_node_id("reg"));
    instances->register_instrument(kOwner, "inst", plugin(), latencies);
  }
  // Opens the steps first so a device held by start(true) is let go. It then resets the runtime in
  // its slot while the backend and harness still exist, since members are destroyed only after
  // this body.
  ~StripCommands() override {
    steps_->open();
    if (auto slot = audio->runtime_slot().lock()) (**slot).reset();
  }

  static daw::plugin::PluginIdentifier plugin() {
    return daw::plugin::Vst3PluginIdentifier{"/plugins/synth.vst3", "CID-synth"};
  }
  // With held false the steps are opened and the device plays freely; held true keeps it waiting
  // so nothing drains the queue. take() then drops the commands that starting submitted, so each
  // test sees only its own.
  void start(bool held = false) {
    if (!held) steps_->open();
    ASSERT_TRUE(audio->start());
    submitted.take();
  }
  // The answer is either resolved with a JSON value or rejected with an error text.
  testing::CallAnswer call(const std::string& name, const std::string& json) {
    return harness.call(name, json);
  }

  // Members are built in declaration order: the backend, then the harness, then the engine state
  // over the backend through the factory. The engine state and instance map are handed to the
  // harness through manage, and the fixture keeps the returned pointers.
  FakeAudioBackend backend{speakers(daw::audio_device::FakeDeviceSteps::hook(steps_))};
  testing::CommandHarness harness;
  std::shared_ptr<runtime::AudioEngineState> audio = harness.manage(
      std::make_shared<runtime::AudioEngineState>(korvanel::testing::fake_backend_factory(backend)));
  std::shared_ptr<plugin_instances::PluginInstanceMap> instances =
      harness.manage(std::make_shared<plugin_instances::PluginInstanceMap>());
  plugin_instances::PluginLatencyRegistry latencies;
  // Declared last because it reads the engine state; take() returns the text of the commands
  // submitted since the previous take and empties the record.
  korvanel::testing::SubmittedCommands submitted{*audio};
};

// Each row is one command applied to every track; empty args send only the trackId.
struct TrackRow {
  const char* name;
  const char* args;  // after "trackId"
  Lines expected;    // "{t}" stands for the track's name
};

// Replaces the first "{t}" in each line, and no line has more than one: for "inst", "volume
// key={t} -6" becomes "volume key=inst -6".
Lines for_track(const Lines& lines, const std::string& track) {
  Lines out;
  for (std::string line : lines) {
    if (const auto at = line.find("{t}"); at != std::string::npos) line.replace(at, 3, track);
    out.push_back(std::move(line));
  }
  return out;
}

// Every track the same way, whatever plays it: a track with an audio input, one with a
// plug-in instrument and one with neither yet. The values go by key, the sends and output to
// the track's own id: the engine keeps them in the track's one record.
TEST_F(StripCommands, TrackCommandsSetTheTracksOwnRecord) {
  start();
  // Gain, pan, mute, solo and trim go by key, while sends and output go to track:<name>. Sends may
  // be arrays or objects; 0 dB is level 1 and 20 dB is capped at 4. A midi kind yields no sends or
  // send trims. -1e39 lies below the float range and ends as level 0, and a 40 dB trim is capped
  // at 4. A null or missing folder routes to master.
  const TrackRow rows[] = {
      {"set_track_gain", R"("gainDb":-6)", {"volume key={t} -6"}},
      {"set_track_pan", R"("pan":0.5)", {"pan key={t} 0.5"}},
      {"set_track_mute", R"("mute":true)", {"mute key={t} on"}},
      {"set_track_solo", R"("solo":false)", {"solo key={t} off"}},
      {"set_track_gain_trim", R"("trimDb":-3)", {"trim key={t} -3"}},
      {"set_track_send",
       R"("sends":[[1,0,true],{"returnIndex":2,"gainDb":20,"postFader":false}])",
       {"sends track:{t} [1/1/r1/post 4/1/r2/pre]"}},
      {"set_track_send", R"("trackKind":"audio","sends":[])", {"sends track:{t} []"}},
      {"set_track_send", R"("trackKind":"midi","sends":[[1,0,true]])", {}},
      {"set_track_send",
       R"("trackKind":null,"sends":[[1,-1e39,false]])",
       {"sends track:{t} [0/1/r1/pre]"}},
      {"set_track_send_trim", R"("returnIndex":2,"trimDb":0)", {"send trim track:{t} r2 1"}},
      {"set_track_send_trim",
       R"("trackKind":"audio","returnIndex":0,"trimDb":40)",
       {"send trim track:{t} r0 4"}},
      {"set_track_send_trim", R"("trackKind":"midi","returnIndex":0,"trimDb":0)", {}},
      {"set_track_folder_bus", R"("folderIndex":3)", {"output track:{t} folder 3"}},
      {"set_track_folder_bus", R"("folderIndex":null)", {"output track:{t} master"}},
      {"set_track_folder_bus", "", {"output track:{t} master"}},
  };
  for (const TrackRow& row : rows) {
    for (const std::string track : {"reg", "inst", "none"}) {
      // Builds {"trackId":"reg",<args>} and leaves out the comma when args is empty, so the last
      // row gives {"trackId":"reg"}.
      const std::string json =
          R"({"trackId":")" + track + "\"" + (*row.args != '\0' ? "," : "") + row.args + "}";
      const auto answer = call(row.name, json);
      // Every row resolves to null, including the midi rows that submit nothing.
      ASSERT_TRUE(answer.resolved()) << row.name << " " << json << ": " << answer.error();
      EXPECT_EQ(answer.json(), "null");
      EXPECT_EQ(submitted.take(), for_track(row.expected, track)) << row.name << " " << json;
    }
  }
}

// Track two also has a clip source and an instrument, each with its own labelled node, yet the
// output goes once to track:two and the gain once by key.
TEST_F(StripCommands, ATrackWithClipsAndAnInstrumentIsStillAddressedOnce) {
  start();
  audio->source_registry().insert("clip-1", "two", kClipNode);
  instances->register_instrument(kTwoOwner, "two", plugin(), latencies);
  ASSERT_TRUE(call("set_track_folder_bus", R"({"trackId":"two","folderIndex":1})").resolved());
  EXPECT_EQ(submitted.take(), (Lines{"output track:two folder 1"}));
  ASSERT_TRUE(call("set_track_gain", R"({"trackId":"two","gainDb":1})").resolved());
  EXPECT_EQ(submitted.take(), Lines{"volume key=two 1"});
}

struct BusRow {
  const char* name;
  const char* json;
  Lines expected;
  const char* error;  // nullptr: answers null
};

TEST_F(StripCommands, BusAndMasterCommandsAddressTheFixedNodes) {
  start();
  // Indices 0 to 15 are accepted, while 16 and 255 are refused and submit nothing. Levels are
  // 10^(dB/20) capped at 4 and printed to six significant digits: -6 dB gives 0.501187 for both
  // the master gain and the return send, 20 dB gives 4, and -1e39 gives 0. A null or missing
  // parent index routes the folder to the top.
  const BusRow rows[] = {
      {"set_return_bus_gain", R"({"returnIndex":0,"gainDb":-6})", {"volume return0 -6"}, nullptr},
      {"set_return_bus_gain", R"({"returnIndex":15,"gainDb":1})", {"volume return15 1"}, nullptr},
      {"set_return_bus_gain", R"({"returnIndex":16,"gainDb":1})", {},
       "return bus index out of range: 16"},
      {"set_return_bus_pan", R"({"returnIndex":15,"pan":-1})", {"pan return15 -1"}, nullptr},
      {"set_return_bus_pan", R"({"returnIndex":16,"pan":0})", {},
       "return bus index out of range: 16"},
      {"set_return_bus_mute", R"({"returnIndex":15,"mute":true})", {"mute return15 on"}, nullptr},
      {"set_return_bus_mute", R"({"returnIndex":255,"mute":true})", {},
       "return bus index out of range: 255"},
      {"set_return_bus_sends", R"({"returnIndex":15,"sends":[[3,-6,true]]})",
       {"sends return15 [0.501187/1/r3/post]"}, nullptr},
      {"set_return_bus_sends", R"({"returnIndex":16,"sends":[]})", {},
       "return bus index out of range: 16"},
      {"set_folder_bus_gain", R"({"folderIndex":0,"gainDb":-6})", {"volume folder0 -6"}, nullptr},
      {"set_folder_bus_gain", R"({"folderIndex":16,"gainDb":0})", {},
       "folder bus index out of range: 16"},
      {"set_folder_bus_pan", R"({"folderIndex":15,"pan":0.25})", {"pan folder15 0.25"}, nullptr},
      {"set_folder_bus_pan", R"({"folderIndex":16,"pan":0})", {},
       "folder bus index out of range: 16"},
      {"set_folder_bus_mute", R"({"folderIndex":15,"mute":false})", {"mute folder15 off"},
       nullptr},
      {"set_folder_bus_mute", R"({"folderIndex":16,"mute":false})", {},
       "folder bus index out of range: 16"},
      {"set_folder_bus_solo", R"({"folderIndex":15,"solo":true})", {"solo folder15 on"}, nullptr},
      {"set_folder_bus_solo", R"({"folderIndex":16,"solo":true})", {},
       "folder bus index out of range: 16"},
      {"set_folder_bus_sends", R"({"folderIndex":15,"sends":[]})", {"sends folder15 []"}, nullptr},
      {"set_folder_bus_sends", R"({"folderIndex":16,"sends":[]})", {},
       "folder bus index out of range: 16"},
      {"set_folder_bus_parent", R"({"folderIndex":1,"parentIndex":2})",
       {"route folder1 under folder2"}, nullptr},
      {"set_folder_bus_parent", R"({"folderIndex":15,"parentIndex":null})",
       {"route folder15 top"}, nullptr},
      {"set_folder_bus_parent", R"({"folderIndex":1})", {"route folder1 top"}, nullptr},
      {"set_folder_bus_parent", R"({"folderIndex":16,"parentIndex":1})", {},
       "folder bus index out of range: 16"},
      {"set_master_gain_db", R"({"gainDb":0})", {"master gain 1"}, nullptr},
      {"set_master_gain_db", R"({"gainDb":20})", {"master gain 4"}, nullptr},
      {"set_master_gain_db", R"({"gainDb":-6})", {"master gain 0.501187"}, nullptr},
      {"set_master_gain_db", R"({"gainDb":-1e39})", {"master gain 0"}, nullptr},
      {"set_master_mute", R"({"mute":true})", {"mute master on"}, nullptr},
  };
  for (const BusRow& row : rows) {
    const auto answer = call(row.name, row.json);
    if (row.error == nullptr) {
      ASSERT_TRUE(answer.resolved()) << row.name << " " << row.json << ": " << answer.error();
      EXPECT_EQ(answer.json(), "null");
    } else {
      ASSERT_TRUE(answer.rejected()) << row.name << " " << row.json;
      EXPECT_EQ(answer.error(), row.error) << row.name << " " << row.json;
    }
    // This is checked for refused rows too, so each refusal is shown to submit nothing.
    EXPECT_EQ(submitted.take(), row.expected) << row.name << " " << row.json;
  }
}

// There is no start() here, so no engine runs and every command that would submit is refused. A
// midi send list has nothing to submit, so it resolves to null without an engine.
TEST_F(StripCommands, WithoutAnEngineOnlyCommandsWithATargetFail) {
  for (const auto& [name, json] : std::vector<std::pair<std::string, std::string>>{
           {"set_track_gain", R"({"trackId":"reg","gainDb":0})"},
           {"set_track_folder_bus", R"({"trackId":"inst"})"},
           {"set_track_send", R"({"trackId":"none","trackKind":"audio","sends":[]})"},
           {"set_return_bus_mute", R"({"returnIndex":0,"mute":true})"},
           {"set_master_gain_db", R"({"gainDb":0})"}}) {
    const auto answer = call(name, json);
    ASSERT_TRUE(answer.rejected()) << name;
    EXPECT_EQ(answer.error(), "audio engine not started") << name;
  }
  EXPECT_EQ(call("set_track_send", R"({"trackId":"x","trackKind":"midi","sends":[]})").json(),
            "null");
}

TEST_F(StripCommands, AFullQueueIsTheAnswer) {
  // The device is held so that it does not drain what is queued before the command.
  start(/*held=*/true);
  // The runtime is taken straight from its slot so the observer can submit to it directly.
  runtime::AudioRuntime* running = audio->runtime_slot().lock()->operator*().get();
  ASSERT_NE(running, nullptr);
  // The device is held: the queue is filled before the command arrives.
  Lines lines;
  // The observer sees the output command, records it, then submits master gains until the queue
  // refuses one or 1000 tries pass; the output command then finds no room. The gains go to the
  // runtime directly, and lines shows they never reach this observer.
  audio->observe_submissions([&](const runtime::AudioCommand& command) {
    lines.push_back(submitted.text(command));
    for (int i = 0; i < 1000 && !running->submit_audio_command(runtime::cmd::SetMasterGain{1.0f});
         ++i) {
    }
  });
  const auto answer = call("set_track_folder_bus", R"({"trackId":"two","folderIndex":2})");
  // The observer is removed before asserting, since it captures lines and running by reference and
  // must not outlive them.
  audio->observe_submissions(nullptr);
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "audio command queue is full");
  EXPECT_EQ(lines, (Lines{"output track:two folder 2"}));
}

// invalid gives the full refusal text for a key, and missing puts the missing-key message for that
// key into the same text.
std::string invalid(std::string_view name, std::string_view key, std::string_view message) {
  return daw::json::argument_error_text(name, key, message);
}
std::string missing(std::string_view name, std::string_view key) {
  return invalid(name, key, daw::json::missing_key_error(name, key));
}

// The engine is started so refusals come from the arguments alone: missing keys, wrong JSON types,
// integers outside u8 such as 256 or -1, a fraction where u8 is wanted, and a send with two of its
// three elements.
TEST_F(StripCommands, BadArgumentsAreRefusedBeforeAnythingIsSubmitted) {
  start();
  struct Row {
    std::string name;
    std::string json;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"set_track_gain", R"({"gainDb":0})", missing("set_track_gain", "trackId")},
      {"set_track_gain", R"({"trackId":"reg"})", missing("set_track_gain", "gainDb")},
      {"set_track_gain", R"({"trackId":"reg","gainDb":"-6"})",
       invalid("set_track_gain", "gainDb", R"(invalid type: string "-6", expected f32)")},
      {"set_track_pan", R"({"trackId":1,"pan":0})",
       invalid("set_track_pan", "trackId", "invalid type: integer `1`, expected a string")},
      {"set_track_mute", R"({"trackId":"reg","mute":1})",
       invalid("set_track_mute", "mute", "invalid type: integer `1`, expected a boolean")},
      {"set_track_solo", R"({"trackId":"reg"})", missing("set_track_solo", "solo")},
      {"set_track_gain_trim", R"({"trackId":"reg","trimDb":null})",
       invalid("set_track_gain_trim", "trimDb", "invalid type: null, expected f32")},
      {"set_track_send", R"({"trackId":"reg","trackKind":5,"sends":[]})",
       invalid("set_track_send", "trackKind", "invalid type: integer `5`, expected a string")},
      {"set_track_send", R"({"trackId":"reg"})", missing("set_track_send", "sends")},
      {"set_track_send_trim", R"({"trackId":"reg","returnIndex":256,"trimDb":0})",
       invalid("set_track_send_trim", "returnIndex", "invalid value: integer `256`, expected u8")},
      {"set_track_folder_bus", R"({"trackId":"reg","folderIndex":-1})",
       invalid("set_track_folder_bus", "folderIndex", "invalid value: integer `-1`, expected u8")},
      {"set_return_bus_gain", R"({"gainDb":0})", missing("set_return_bus_gain", "returnIndex")},
      {"set_return_bus_pan", R"({"returnIndex":0})", missing("set_return_bus_pan", "pan")},
      {"set_return_bus_mute", R"({"returnIndex":1.5,"mute":true})",
       invalid("set_return_bus_mute", "returnIndex",
               "invalid type: floating point `1.5`, expected u8")},
      {"set_return_bus_sends", R"({"returnIndex":0,"sends":{}})",
       invalid("set_return_bus_sends", "sends", "invalid type: map, expected a sequence")},
      {"set_folder_bus_gain", R"({"folderIndex":0})", missing("set_folder_bus_gain", "gainDb")},
      {"set_folder_bus_pan", R"({"pan":0})", missing("set_folder_bus_pan", "folderIndex")},
      {"set_folder_bus_mute", R"({"folderIndex":0,"mute":"yes"})",
       invalid("set_folder_bus_mute", "mute", R"(invalid type: string "yes", expected a boolean)")},
      {"set_folder_bus_solo", R"({"folderIndex":0})", missing("set_folder_bus_solo", "solo")},
      {"set_folder_bus_sends", R"({"folderIndex":0,"sends":[[1,0]]})",
       invalid("set_folder_bus_sends", "sends",
               "invalid length 2, expected struct TrackSendInput with 3 elements")},
      {"set_folder_bus_parent", R"({"folderIndex":0,"parentIndex":"1"})",
       invalid("set_folder_bus_parent", "parentIndex", R"(invalid type: string "1", expected u8)")},
      {"set_master_gain_db", "{}", missing("set_master_gain_db", "gainDb")},
      {"set_master_mute", R"({"mute":null})",
       invalid("set_master_mute", "mute", "invalid type: null, expected a boolean")},
  };
  for (const Row& row : rows) {
    const auto answer = call(row.name, row.json);
    ASSERT_TRUE(answer.rejected()) << row.name << " " << row.json;
    EXPECT_EQ(answer.error(), row.error) << row.name << " " << row.json;
  }
  // This is checked once after all rows: no refused call submitted a command.
  EXPECT_TRUE(submitted.take().empty());
}

}  // namespace
}  // namespace korvanel::interface::strip_commands
