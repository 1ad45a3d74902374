// The steps of set_track_input and remove_track_input_runtime as the audio commands they
// submit, per input kind, and what they remember.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "daw/core/log.h"
#include "korvanel/engine_config/engine_config_apply.h"
#include "korvanel/runtime/audio_runtime.h"
#include "track_input_fixture.h"

namespace korvanel::interface::device_commands {
namespace {

using Lines = std::vector<std::string>;
using TrackInputSteps = test::TrackInputFixture;

// Both ids are given text names at the start of EachInputKindSubmitsItsCommands, so the submitted
// commands there read owner:t1 and owner:t2.
constexpr std::uint64_t kOwner = 0x5151;        // t1's instrument
constexpr std::uint64_t kSourceOwner = 0x7272;  // t2's instrument


// The four commands that wire a built source into an audio track's node.
Lines wired(const std::string& route, const std::string& output = "master") {
  // The route text comes from each case, for example "1" for port in-1 and "2:t2" for a tap of
  // track t2. The output is master unless a folderIndex names a folder.
  return {"input route track:t1 " + route + " source set", "attach track:t1 key=t1",
          "meter track:t1", "output track:t1 " + output};
}
// Puts a tap command ahead of the wiring commands, the order the tests expect a tap to be
// submitted in.
Lines with_first(std::string first, Lines rest) {
  rest.insert(rest.begin(), std::move(first));
  return rest;
}

// Each case has optional setup, which may be null and is then skipped, and the exact commands t1's
// call must submit. The remembered field says whether last_input_per_track should hold t1
// afterwards.
struct InputCase {
  const char* name;
  const char* args;
  std::function<void(TrackInputSteps&)> setup;
  Lines expected;
  bool remembered;
};

TEST_F(TrackInputSteps, EachInputKindSubmitsItsCommands) {
  submitted_.text.name(kOwner, "owner:t1");
  submitted_.text.name(kSourceOwner, "owner:t2");
  // Some cases are worth noting. A port missing from the table submits only a route removal yet is
  // still remembered. An instrument on t2 makes the tap address owner:t2. A master output is
  // treated the same as trackSource. An instrument owner gets one owner-input command and an
  // output, with no attach or meter. An instrument without an owner submits nothing and is not
  // remembered.
  const std::vector<InputCase> cases = {
      {"interface port", R"({"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-1"}})",
       nullptr, wired("1"), true},
      {"interface port to folder 3",
       R"({"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-1"},"folderIndex":3})",
       nullptr, wired("1", "folder 3"), true},
      {"port missing from the table",
       R"({"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-9"}})", nullptr,
       {"input route track:t1 1 source remove"}, true},
      {"track tap",
       R"({"trackId":"t1","input":{"kind":"mixerOutput","sourceKind":"track","sourceId":"t2"}})",
       nullptr, with_first("tap track:t2", wired("2:t2")), true},
      {"instrument source tap",
       R"({"trackId":"t1","input":{"kind":"mixerOutput","sourceKind":"track","sourceId":"t2"}})",
       [](TrackInputSteps& f) { f.give_instrument(kSourceOwner, "t2"); },
       with_first("tap owner:t2", wired("2:t2")), true},
      {"return tap",
       R"({"trackId":"t1","input":{"kind":"mixerOutput","sourceKind":"return","sourceId":"return-3"}})",
       nullptr, with_first("tap return slot 3", wired("3:return-3")), true},
      {"none", R"({"trackId":"t1","input":{"kind":"trackSource"}})", nullptr,
       {"input route track:t1 none source remove", "unlink track:t1"}, true},
      {"master as none",
       R"({"trackId":"t1","input":{"kind":"mixerOutput","sourceKind":"master","sourceId":"m"}})",
       nullptr,
       {"input route track:t1 none source remove", "unlink track:t1"}, true},
      {"instrument owner",
       R"({"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-1"},"trackKind":"instrument","folderIndex":2})",
       [](TrackInputSteps& f) { f.give_instrument(kOwner, "t1"); },
       {"owner input owner:t1 1 source", "output owner:t1 folder 2"},
       true},
      {"instrument owner fed by a track",
       R"({"trackId":"t1","input":{"kind":"mixerOutput","sourceKind":"track","sourceId":"t2"},"trackKind":"instrument"})",
       [](TrackInputSteps& f) { f.give_instrument(kOwner, "t1"); },
       {"tap track:t2", "owner input owner:t1 2:t2 source", "output owner:t1 master"},
       true},
      {"instrument without owner",
       R"({"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-1"},"trackKind":"instrument"})",
       nullptr, {}, false},
      {"instrument without owner, return input",
       R"({"trackId":"t1","input":{"kind":"mixerOutput","sourceKind":"return","sourceId":"r1"},"trackKind":"instrument"})",
       nullptr, {}, false},
  };
  // Every case starts from the same state: the instances are cleared, the last-input map is
  // emptied, t1's input is released and the pending commands are discarded, so each case sees only
  // its own commands.
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(audio_->start());
    instances_->clear();
    (**audio_->last_input_per_track().lock()).clear();
    (void)release_track_input(*audio_, *factory_, "t1");
    submitted_.take();
    // Setup runs after the reset, so an instrument registered here is not wiped by
    // instances_->clear().
    if (c.setup) c.setup(*this);
    const auto answer = set_input(c.args);
    ASSERT_TRUE(answer.resolved()) << answer.error();
    EXPECT_EQ(answer.json(), "null");
    EXPECT_EQ(submitted_.take(), c.expected);
    EXPECT_EQ(remembers_input("t1"), c.remembered);
  }
}

// With an owner present, a return input is refused and nothing is submitted. Without an owner, the
// same input resolves and submits nothing, as the last case above shows.
TEST_F(TrackInputSteps, AnInstrumentWithAPlugInRefusesAReturnInput) {
  ASSERT_TRUE(audio_->start());
  give_instrument(kOwner, "t1");
  submitted_.take();
  const auto answer = set_input(
      R"({"trackId":"t1","input":{"kind":"mixerOutput","sourceKind":"return","sourceId":"r1"},"trackKind":"instrument"})");
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(),
            "InstrumentTrack return-bus audio input is not supported yet; use an interface or "
            "track input");
  EXPECT_TRUE(submitted_.take().empty());
}

TEST_F(TrackInputSteps, TheSameInputAgainChangesNothing) {
  ASSERT_TRUE(audio_->start());
  const char* port = R"({"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-1"}})";
  ASSERT_TRUE(set_input(port).resolved());
  EXPECT_EQ(submitted_.take(), wired("1"));
  // Had the factory been asked again, the key would be back.
  (**factory_->active_input_keys().lock()).erase("t1");
  // Because the key was erased, a rebuild by the factory would bring it back. Its absence,
  // together with no submitted commands, shows that the repeated input was skipped entirely.
  const auto again = set_input(port);
  ASSERT_TRUE(again.resolved()) << again.error();
  EXPECT_TRUE(submitted_.take().empty());
  EXPECT_FALSE(active_key("t1"));
}

// Removal submits only the route removal and advances the instance operation sequence by exactly
// one. It forgets both the remembered input and the key, so the same port is wired again
// afterwards, unlike in TheSameInputAgainChangesNothing.
TEST_F(TrackInputSteps, AfterARemovalTheSameInputIsWiredAgain) {
  ASSERT_TRUE(audio_->start());
  const char* port = R"({"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-1"}})";
  ASSERT_TRUE(set_input(port).resolved());
  submitted_.take();
  const std::uint64_t sequence = instances_->operation_sequence();
  const auto removed = harness_.call("remove_track_input_runtime",
                                     R"({"args":{"trackId":"t1","trackKind":"audio"}})");
  ASSERT_TRUE(removed.resolved()) << removed.error();
  EXPECT_EQ(submitted_.take(), Lines{"input route track:t1 none source remove"});
  EXPECT_EQ(instances_->operation_sequence(), sequence + 1);
  EXPECT_FALSE(remembers_input("t1"));
  EXPECT_FALSE(active_key("t1"));
  ASSERT_TRUE(set_input(port).resolved());
  EXPECT_EQ(submitted_.take(), wired("1"));
}

// For an instrument track, removal addresses the owner node, clearing its input to none without a
// source.
TEST_F(TrackInputSteps, RemovingAnInstrumentsInputClearsItsOwnerNode) {
  submitted_.text.name(kOwner, "owner:t1");
  ASSERT_TRUE(audio_->start());
  give_instrument(kOwner, "t1");
  ASSERT_TRUE(set_input(
      R"({"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-1"},"trackKind":"instrument"})")
                  .resolved());
  submitted_.take();
  ASSERT_TRUE(harness_
                  .call("remove_track_input_runtime",
                        R"({"args":{"trackId":"t1","trackKind":"instrument"}})")
                  .resolved());
  EXPECT_EQ(submitted_.take(), Lines{"owner input owner:t1 none no source"});
  EXPECT_FALSE(remembers_input("t1"));
  EXPECT_FALSE(active_key("t1"));
}

// The key and the remembered input are planted by hand. With no plug-in there is no node to
// address, so nothing is submitted, but both entries are still cleared.
TEST_F(TrackInputSteps, RemovingAnInstrumentWithoutAPlugInStillReleasesItsInput) {
  ASSERT_TRUE(audio_->start());
  (**factory_->active_input_keys().lock())["t1"] = routing::InputKey{test::kStereoBox, 0, 2};
  (**audio_->last_input_per_track().lock())["t1"] = runtime::ResolvedMixerInput{};
  const auto answer = harness_.call("remove_track_input_runtime",
                                    R"({"args":["t1","instrument"]})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  EXPECT_TRUE(submitted_.take().empty());
  EXPECT_FALSE(active_key("t1"));
  EXPECT_FALSE(remembers_input("t1"));
}

// A track reading its own output is refused before the track is registered or its input is
// remembered, and the error spells out the loop.
TEST_F(TrackInputSteps, AnInputReadingTheTracksOwnOutputIsRefused) {
  ASSERT_TRUE(audio_->start());
  daw::LogCapture log;
  auto answer = set_input(
      R"({"trackId":"t1","input":{"kind":"mixerOutput","sourceKind":"track","sourceId":"t1"}})");
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "mixer input cycle: t1 -> t1");
  EXPECT_TRUE(submitted_.take().empty());
  EXPECT_FALSE(remembers_input("t1"));
  EXPECT_FALSE(registered_track("t1"));

  // t2 reads t1; t1 reading t2 would close the loop, t3 reading t2 does not.
  ASSERT_TRUE(set_input(
      R"({"trackId":"t2","input":{"kind":"mixerOutput","sourceKind":"track","sourceId":"t1"}})")
                  .resolved());
  submitted_.take();
  // t2 already reads t1, so t1 reading t2 is reported as the two-step path t1 -> t2 -> t1.
  answer = set_input(
      R"({"trackId":"t1","input":{"kind":"mixerOutput","sourceKind":"track","sourceId":"t2"}})");
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "mixer input cycle: t1 -> t2 -> t1");
  EXPECT_TRUE(submitted_.take().empty());
  EXPECT_TRUE(set_input(
      R"({"trackId":"t3","input":{"kind":"mixerOutput","sourceKind":"track","sourceId":"t2"}})")
                  .resolved());
  // Cycle refusals are only returned as errors, so nothing reaches the log.
  EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

// Built before the fixture's device, which it holds.
struct HeldDevice {
  // Base classes are built in declaration order, so this private base creates steps_ before
  // TrackInputFixture's constructor receives held_devices(steps_).
  std::shared_ptr<daw::audio_device::FakeDeviceSteps> steps_ =
      std::make_shared<daw::audio_device::FakeDeviceSteps>();
};

// The device is held, so the ring fills and stays full.
class TrackInputFullQueue : private HeldDevice, public test::TrackInputFixture {
 protected:
  // held_devices installs the steps hook as before_period, so the device waits on steps_ each
  // period.
  TrackInputFullQueue() : test::TrackInputFixture(held_devices(steps_)) {}
  // This runs before the fixture's members are destroyed. Opening the steps releases the held
  // device, and the runtime slot is then emptied while steps_ is still alive, since HeldDevice is
  // destroyed last. The reset is skipped when the lock cannot be taken.
  ~TrackInputFullQueue() override {
    steps_->open();
    if (auto slot = audio_->runtime_slot().lock()) (**slot).reset();
  }
  static daw::audio_device::FakeDeviceOptions held_devices(
      const std::shared_ptr<daw::audio_device::FakeDeviceSteps>& steps) {
    daw::audio_device::FakeDeviceOptions options = test::track_input_devices();
    options.before_period = daw::audio_device::FakeDeviceSteps::hook(steps);
    return options;
  }
  // Answers how many commands the queue took.
  std::size_t fill_queue() {
    std::size_t taken = 0;
    while (taken < 1000 && audio_->send_audio_command(runtime::cmd::SetMasterGain{1.0f})) ++taken;
    submitted_.take();
    return taken;
  }
};

// The tap step is recorded as submitted, yet the command is rejected as soon as the queue refuses
// a command. Nothing is remembered, and t1 is not registered.
TEST_F(TrackInputFullQueue, AFullQueueEndsTheCommandAndNothingIsRemembered) {
  ASSERT_TRUE(audio_->start());
  ASSERT_LT(fill_queue(), 1000u);
  const auto answer = set_input(
      R"({"trackId":"t1","input":{"kind":"mixerOutput","sourceKind":"return","sourceId":"return-3"}})");
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "audio command queue is full");
  EXPECT_EQ(submitted_.take(), Lines{"tap return slot 3"});
  EXPECT_FALSE(remembers_input("t1"));
  EXPECT_FALSE(registered_track("t1"));
}

// With no engine, the first submit fails, so the track is not registered and nothing is
// remembered. Removal still resolves.
TEST_F(TrackInputSteps, WithoutAnEngineTheFirstCommandFailsAndTheTrackIsNotRegistered) {
  const auto answer =
      set_input(R"({"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-1"}})");
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "audio engine not started");
  EXPECT_FALSE(registered_track("t1"));
  EXPECT_FALSE(remembers_input("t1"));
  const auto removed = harness_.call("remove_track_input_runtime",
                                     R"({"args":{"trackId":"t1","trackKind":"audio"}})");
  EXPECT_TRUE(removed.resolved()) << removed.error();
  EXPECT_FALSE(active_key("t1"));
}

// Publishing device routing clears every remembered input, so the same tap is wired again in full
// instead of being skipped as a repeat.
TEST_F(TrackInputSteps, AnAppliedConfigurationForgetsEveryRememberedInput) {
  ASSERT_TRUE(audio_->start());
  const char* tap =
      R"({"trackId":"t1","input":{"kind":"mixerOutput","sourceKind":"return","sourceId":"return-1"}})";
  ASSERT_TRUE(set_input(tap).resolved());
  submitted_.take();
  routing::CompiledDeviceRouting routing;
  routing.input_routes["in-1"] = test::stereo_port("in-1", 0);
  ASSERT_TRUE(engine_config::publish_device_routing(*audio_, routing));
  EXPECT_FALSE(remembers_input("t1"));
  ASSERT_TRUE(set_input(tap).resolved());
  EXPECT_EQ(submitted_.take(), with_first("tap return slot 1", wired("3:return-1")));
}

// Throwing while a guard is held poisons the lock. Setting an input is then refused before
// anything is submitted.
TEST_F(TrackInputSteps, PoisonedLocksEndTheCommandBeforeAnythingIsSubmitted) {
  ASSERT_TRUE(audio_->start());
  const char* port = R"({"trackId":"t1","input":{"kind":"inputPort","inputPortId":"in-1"}})";
  {
    auto& last = audio_->last_input_per_track();
    try {
      auto guard = last.lock();
      throw 1;
    } catch (int) {
    }
  }
  auto answer = set_input(port);
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "last_input_per_track poisoned");
  EXPECT_TRUE(submitted_.take().empty());
  // The removal still releases the hub's share and reports the map's poison.
  answer = harness_.call("remove_track_input_runtime",
                         R"({"args":{"trackId":"t1","trackKind":"audio"}})");
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "last_input_per_track poisoned");

  // Both locks are now poisoned, but the reported error names the port table, so that table is
  // consulted before the last-input map.
  try {
    auto guard = audio_->input_port_table()->lock();
    throw 1;
  } catch (int) {
  }
  answer = set_input(port);
  ASSERT_TRUE(answer.rejected());
  EXPECT_EQ(answer.error(), "input port table poisoned");
}

}  // namespace
}  // namespace korvanel::interface::device_commands
