// Saved states given to a new instance: a component state through the bundle restore (our
// synth's volume, heard and captured again byte for byte), a controller state alone through
// the controller's own operation, and the refusals.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "creation_rig.h"
#include "daw/core/base64.h"
#include "position_sine.h"
#include "scratch_dir.h"

namespace korvanel::interface::plugin_creation {
namespace {

using daw::midi::MidiMessage;
using korvanel::testing::CreationRig;

std::string volume_state(double volume) {
  std::vector<std::uint8_t> bytes(sizeof volume);
  std::memcpy(bytes.data(), &volume, sizeof volume);
  return daw::base64_encode(bytes);
}

// The level of A4 held for 32 periods on the instrument, after 8 periods of settling.
double level_of(CreationRig& rig, const std::string& instance_id) {
  rig.send_note(instance_id, MidiMessage::note_on(0, 69, 100));
  rig.play(8);
  const std::size_t from = rig.recorded().size();
  rig.play(32);
  const std::vector<float> played = rig.recorded();
  const double level = korvanel::testing::rms(std::span<const float>(played).subspan(from));
  rig.send_note(instance_id, MidiMessage::note_off(0, 69, 0));
  rig.play(8);
  return level;
}

TEST(SavedStateAtCreation, ASynthStateIsRestoredHeardAndCapturedAgainByteForByte) {
  CreationRig rig;
  rig.start_engine();
  const std::string half = volume_state(0.5);
  ASSERT_TRUE(rig.create_synth("t1", "first", R"(,"stateBase64":")" + half + "\"").resolved());
  EXPECT_NEAR(level_of(rig, "first"), 0.0707, 0.005);
  const auto captured = rig.run("plugin_instance_get_state", R"({"instanceId":"first"})");
  ASSERT_TRUE(captured.resolved()) << captured.error();
  EXPECT_EQ(captured.json(), "\"" + half + "\"");

  // An instance of another track from the first one's state.
  const std::string state = captured.json().substr(1, captured.json().size() - 2);
  ASSERT_TRUE(rig.create_synth("t2", "second", R"(,"stateBase64":")" + state + "\"").resolved());
  const auto again = rig.run("plugin_instance_get_state", R"({"instanceId":"second"})");
  EXPECT_EQ(again.json(), captured.json());
  // An empty text is no state at all: full volume.
  ASSERT_TRUE(rig.create_synth("t3", "third", R"(,"stateBase64":"","controllerStateBase64":null)")
                  .resolved());
  EXPECT_EQ(rig.run("plugin_instance_get_state", R"({"instanceId":"third"})").json(),
            "\"" + volume_state(1.0) + "\"");
}

class StateJournal : public ::testing::Test {
 protected:
  StateJournal() { setenv("KORVANEL_TEST_PLUGIN_JOURNAL", journal_.c_str(), 1); }
  ~StateJournal() override {
    unsetenv("KORVANEL_TEST_PLUGIN_JOURNAL");
    unsetenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR");
  }
  // The journal's state calls since the last look, without their thread ids.
  std::vector<std::string> state_calls() {
    std::ifstream in(journal_);
    std::vector<std::string> calls;
    std::string line;
    for (std::size_t n = 0; std::getline(in, line); ++n) {
      if (n < seen_) continue;
      const std::string call = line.substr(line.find(' ') + 1);
      if (call.find("setState") != std::string::npos) calls.push_back(call);
    }
    seen_ = 0;
    std::ifstream count(journal_);
    while (std::getline(count, line))
      ++seen_;
    return calls;
  }
  std::string gain_as_instrument(const std::string& id, const std::string& extra) {
    return R"("trackId":"t","pluginId":")" + korvanel::testing::kvl_gain_plugin_id() +
           R"(","slot":"instrument","instanceId":")" + id + "\"" + extra;
  }

  korvanel::testing::ScratchDir dir_{"state-journal"};
  std::string journal_ = (dir_.path() / "journal.txt").string();
  std::size_t seen_ = 0;
};

TEST_F(StateJournal, AControllerStateAloneGoesThroughTheControllerAndBothThroughTheBundle) {
  CreationRig rig;
  rig.start_engine();
  // The gain effect's states are its gain as a double.
  const std::string component = volume_state(0.5);
  const std::string controller = volume_state(0.25);
  (void)state_calls();
  ASSERT_TRUE(
      rig.create(gain_as_instrument("ctl", R"(,"controllerStateBase64":")" + controller + "\""))
          .resolved());
  EXPECT_EQ(state_calls(), std::vector<std::string>{"GainController:IEditController::setState"});
  ASSERT_TRUE(rig.create(gain_as_instrument("both", R"(,"stateBase64":")" + component +
                                                        R"(","controllerStateBase64":")" +
                                                        controller + "\""))
                  .resolved());
  const auto both = state_calls();
  ASSERT_FALSE(both.empty());
  EXPECT_EQ(both.front(), "GainProcessor:IComponent::setState");
  EXPECT_EQ(both.back(), "GainController:IEditController::setState");
  ASSERT_TRUE(rig.create(gain_as_instrument("none", "")).resolved());
  EXPECT_TRUE(state_calls().empty());

  // A controller that refuses its state refuses the creation, and nothing stays.
  setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "controller-set-state-false", 1);
  const auto refused = rig.create(
      gain_as_instrument("refused", R"(,"controllerStateBase64":")" + controller + "\""));
  ASSERT_TRUE(refused.rejected());
  EXPECT_EQ(refused.error().rfind("audio io error: ", 0), 0u) << refused.error();
  EXPECT_FALSE(rig.registered_anywhere("refused"));
}

}  // namespace
}  // namespace korvanel::interface::plugin_creation
