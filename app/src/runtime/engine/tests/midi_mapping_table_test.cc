// MIDI mappings through the engine's dispatch: which definitions an install keeps, how a
// controller from a control port fires commands and leaves values, and what the turn makes
// of those values through range, invert and takeover.

#include "korvanel/runtime/engine/midi_mapping_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "korvanel/runtime/engine/turn_helpers.h"
#include "midi_input_test_support.h"

namespace korvanel::runtime {
namespace {

namespace ec = engine_command;
using daw::midi::TakeoverMode;
using project::MidiChannelSelector;
using namespace testing;

// A NaN bound is dropped at install: NaN..2.0 becomes 0..1, and 0.25..NaN becomes 0.25..1.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class MidiMappings : public ::testing::Test, public DispatchFixture {
 protected:
  // The first list holds the control ports, so only "ctl" is one here. Every test sends its
  // controllers on "ctl" unless it resets the roles.
  MidiMappings() { dispatch(ec::SetMidiPortRoles{{"ctl"}, {}}); }

  // Each install replaces the whole table, so a loop can reinstall one case after another.
  void install(std::vector<project::MidiMappingEntry> entries) {
    dispatch(ec::SetMidiMappings{std::move(entries)});
  }
  // The ids come back in table order, which follows the entries' order among the rows kept.
  std::vector<std::string> row_ids() const {
    std::vector<std::string> ids;
    for (const MidiMappingRow& row : mappings.rows)
      ids.push_back(row.id);
    return ids;
  }
  // Ids of the mapped commands the messages fired, in order.
  std::vector<std::string> fired(const std::vector<ec::MidiInput>& messages) {
    // Earlier events are drained first, so only the events these messages raise are counted.
    take_events();
    for (const ec::MidiInput& message : messages)
      dispatch(message);
    std::vector<std::string> ids;
    for (const auto& command : payloads_of<backend_event::MidiMappedCommand>(take_events())) {
      ids.push_back(command.mapping_id);
    }
    return ids;
  }
  // The lambda reports the same `current` for every target. `std::nullopt` stands for a target
  // without a current value, as a macro is.
  MappingOutputs evaluate(std::optional<double> current = std::nullopt) {
    return evaluate_pending_mapping_values(
        mappings, [current](const project::AutomationTarget&) { return current; });
  }
  // Single-value turns of one macro row: what each turn let through.
  std::vector<std::optional<double>> macro_turns(const std::vector<std::uint8_t>& values) {
    std::vector<std::optional<double>> applied;
    for (std::uint8_t value : values) {
      // Each value goes to channel 0, controller 1, and is evaluated on its own, so each turn
      // holds exactly one value.
      dispatch(cc_in("ctl", 0, 1, value));
      const MappingOutputs outputs = evaluate();
      // An empty result means takeover held the value back that turn.
      applied.push_back(outputs.intents.empty() ? std::nullopt
                                                : std::optional(outputs.intents[0].normalized));
    }
    return applied;
  }
  // Each pair is the controller value and the gain the target reports in that turn.
  std::vector<std::optional<double>> gain_turns(
      const std::vector<std::pair<std::uint8_t, double>>& values) {
    std::vector<std::optional<double>> applied;
    for (const auto& [value, current] : values) {
      dispatch(cc_in("ctl", 0, 1, value));
      const MappingOutputs outputs = evaluate(current);
      applied.push_back(outputs.parameters.empty() ? std::nullopt
                                                   : std::optional(outputs.parameters[0].value));
    }
    return applied;
  }
};

TEST_F(MidiMappings, AnInstallLeavesOutWhatCannotTakeEffect) {
  project::MidiMappingDefinition only_id;
  only_id.id = "only-id";
  project::MidiMappingDefinition no_target =
      cc_mapping("no-target", std::nullopt, MidiChannelSelector::all(), 1, command_target("x"));
  // With its target reset, this definition lacks a target just as `only_id` lacks both a source
  // and a target.
  no_target.target.reset();
  install({project_entry(only_id), project_entry(no_target),
           project_entry(cc_mapping("ch0", std::nullopt, MidiChannelSelector::only(0), 1,
                                    command_target("x"))),
           project_entry(cc_mapping("ch16", std::nullopt, MidiChannelSelector::only(16), 1,
                                    command_target("x"))),
           project_entry(cc_mapping("ch17", std::nullopt, MidiChannelSelector::only(17), 1,
                                    command_target("x"))),
           project_entry(cc_mapping("cc128", std::nullopt, MidiChannelSelector::all(), 128,
                                    command_target("x"))),
           global_entry(
               cc_mapping("cc127", "ctl", MidiChannelSelector::all(), 127, macro_target("m")))});
  // Of the seven entries, only two survive. Channels must lie in 1..16 and controllers in 0..127,
  // so ch0, ch17 and cc128 go, along with both incomplete definitions.
  EXPECT_EQ(row_ids(), (std::vector<std::string>{"ch16", "cc127"}));
  // The row stores the zero-based channel: selector 16 becomes 15.
  EXPECT_EQ(mappings.rows[0].channel, std::optional<std::uint8_t>(15));
  // An all-channels selector leaves the row's channel empty.
  EXPECT_EQ(mappings.rows[1].channel, std::nullopt);
  EXPECT_EQ(mappings.rows[1].device_key, std::optional<std::string>("ctl"));
  // Each kept row gets one last command value, starting at 0, and one takeover state.
  EXPECT_EQ(mappings.last_command_values, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(mappings.takeover.size(), 2u);

  // Channel 16 is the status byte's low nibble 15.
  EXPECT_EQ(fired({cc_in("ctl", 14, 1, 100), cc_in("ctl", 15, 1, 100)}),
            std::vector<std::string>{"ch16"});
}

TEST_F(MidiMappings, RangeAndTakeoverAreConvertedAtInstall) {
  struct Case {
    std::optional<double> min;
    std::optional<double> max;
    std::optional<std::string> takeover;
    daw::midi::MappingRange range;
    TakeoverMode mode;
  };
  // Reversed bounds are swapped, an out-of-range bound is clamped to 0..1, and takeover names are
  // matched case-sensitively. A missing or unknown name ("JUMP") falls back to Pickup.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, {0.0, 1.0}, TakeoverMode::Pickup},
      {0.8, 0.2, "jump", {0.2, 0.8}, TakeoverMode::Jump},
      {-3.0, std::nullopt, "scaled", {0.0, 1.0}, TakeoverMode::Scaled},
      {kNaN, 2.0, "pickup", {0.0, 1.0}, TakeoverMode::Pickup},
      {0.25, kNaN, "JUMP", {0.25, 1.0}, TakeoverMode::Pickup},
  };
  for (const Case& c : cases) {
    project::MidiMappingDefinition definition =
        cc_mapping("a", std::nullopt, MidiChannelSelector::all(), 1, macro_target("m"));
    definition.range_min = c.min;
    definition.range_max = c.max;
    definition.takeover = c.takeover;
    install({project_entry(definition)});
    // The earlier case's row is gone, so the table holds exactly one row.
    ASSERT_EQ(mappings.rows.size(), 1u);
    EXPECT_EQ(mappings.rows[0].range, c.range) << c.min.value_or(-1) << " " << c.max.value_or(-1);
    EXPECT_EQ(mappings.rows[0].takeover, c.mode) << c.takeover.value_or("none");
  }
}

TEST_F(MidiMappings, AProjectMappingOutranksAGlobalOneOnTheSameSource) {
  const auto on = [](std::string id, std::optional<std::string> port,
                     MidiChannelSelector on_channel) {
    // Every mapping here listens to controller 7 and fires command "c", so the cases differ only
    // in scope, port and channel.
    return cc_mapping(std::move(id), std::move(port), on_channel, 7, command_target("c"));
  };
  struct Case {
    std::vector<project::MidiMappingEntry> entries;
    std::vector<std::string> kept;
  };
  // A global row is dropped only when a project row has the same port, channel and controller. A
  // global row on any port is not the same source as a project row on "ctl". Kept rows stay in
  // entry order.
  const Case cases[] = {
      // Same port, channel and controller: only the project's.
      {{global_entry(on("g", "ctl", MidiChannelSelector::only(1))),
        project_entry(on("p", "ctl", MidiChannelSelector::only(1)))},
       {"p"}},
      // Another channel, another port, any port versus one port: both act.
      {{global_entry(on("g", "ctl", MidiChannelSelector::only(2))),
        project_entry(on("p", "ctl", MidiChannelSelector::only(1)))},
       {"g", "p"}},
      {{global_entry(on("g", "other", MidiChannelSelector::all())),
        project_entry(on("p", "ctl", MidiChannelSelector::all()))},
       {"g", "p"}},
      {{global_entry(on("g", std::nullopt, MidiChannelSelector::all())),
        project_entry(on("p", "ctl", MidiChannelSelector::all()))},
       {"g", "p"}},
      // Two project mappings on one source both stay; two global ones too.
      {{project_entry(on("p1", std::nullopt, MidiChannelSelector::all())),
        project_entry(on("p2", std::nullopt, MidiChannelSelector::all())),
        global_entry(on("g", std::nullopt, MidiChannelSelector::all()))},
       {"p1", "p2"}},
      {{global_entry(on("g1", "ctl", MidiChannelSelector::all())),
        global_entry(on("g2", "ctl", MidiChannelSelector::all()))},
       {"g1", "g2"}},
  };
  for (const Case& c : cases) {
    install(c.entries);
    EXPECT_EQ(row_ids(), c.kept);
  }

  // On one source only the project's mapping acts; on two channels each acts on its own.
  install(cases[0].entries);
  // Selector 1 is channel index 0, so this message matches the source both rows shared, and only
  // "p" remains to fire.
  EXPECT_EQ(fired({cc_in("ctl", 0, 7, 100)}), std::vector<std::string>{"p"});
  install(cases[1].entries);
  // Channel 0 reaches "p" and channel 1 reaches "g". The ids follow the order of the messages.
  EXPECT_EQ(fired({cc_in("ctl", 0, 7, 100), cc_in("ctl", 1, 7, 100)}),
            (std::vector<std::string>{"p", "g"}));
  // Rows on one source all act, in table order.
  install(cases[5].entries);
  // One message fires every row that matches it, in table order.
  EXPECT_EQ(fired({cc_in("ctl", 0, 7, 100)}), (std::vector<std::string>{"g1", "g2"}));
}

TEST_F(MidiMappings, ACommandFiresOncePerRiseThrough64) {
  struct Case {
    std::vector<std::uint8_t> values;
    std::vector<std::uint8_t> firing;
  };
  // A value fires when it is at least 64 and the previous one was below 64. For 10, 70, 90, 20,
  // 100 that is 70 (after 10) and 100 (after 20). For 64, 63, 64, both 64s fire, because the first
  // is compared with the installed 0.
  const Case cases[] = {
      {{10, 70, 90, 20, 100}, {70, 100}},
      {{0, 100, 120, 30, 90}, {100, 90}},
      {{64, 63, 64}, {64, 64}},
      {{63, 0, 63}, {}},
  };
  for (const Case& c : cases) {
    // Reinstalling resets the last value to 0 for each case.
    install({project_entry(
        cc_mapping("cmd", "ctl", MidiChannelSelector::all(), 20, command_target("play")))});
    std::vector<std::uint8_t> firing;
    for (std::uint8_t value : c.values) {
      // Channel 3 reaches the row because its selector takes all channels.
      if (!fired({cc_in("ctl", 3, 20, value)}).empty()) firing.push_back(value);
    }
    EXPECT_EQ(firing, c.firing);
  }
  // The event carries the mapping's id and its command text as given.
  install({project_entry(
      cc_mapping("cmd", "ctl", MidiChannelSelector::all(), 20, command_target("play")))});
  // 127 rises from the freshly installed 0, so exactly one command event is raised.
  dispatch(cc_in("ctl", 0, 20, 127));
  const auto commands = payloads_of<backend_event::MidiMappedCommand>(take_events());
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], (protocol::MidiMappedCommandEvent{"cmd", "play"}));
}

TEST_F(MidiMappings, OnlyControlPortsWithTheRowsPortAndChannelMatch) {
  // This replaces the fixture's roles: "ctl" and "pad" are control ports, and "keys" is in the
  // other list.
  dispatch(ec::SetMidiPortRoles{{"ctl", "pad"}, {"keys"}});
  install({project_entry(cc_mapping("any", std::nullopt, MidiChannelSelector::only(2), 5,
                                    command_target("a"))),
           project_entry(
               cc_mapping("pad", "pad", MidiChannelSelector::all(), 5, command_target("b")))});
  EXPECT_EQ(fired({cc_in("keys", 1, 5, 100)}), std::vector<std::string>{});  // not a control port
  // Row "any" wants selector 2, which is channel index 1, so channel 0 misses it.
  EXPECT_EQ(fired({cc_in("ctl", 0, 5, 100)}), std::vector<std::string>{});   // channel 1
  EXPECT_EQ(fired({cc_in("ctl", 1, 5, 100)}), std::vector<std::string>{"any"});
  // A row keeps one last value whatever port moved it.
  EXPECT_EQ(fired({cc_in("pad", 1, 5, 0), cc_in("pad", 1, 5, 100)}),
            (std::vector<std::string>{"any", "pad"}));
  // Port roles and keys are compared case-sensitively, so "PAD" reaches neither row. Row "any" was
  // left at 100 by the "pad" messages, so the 0-then-100 pair would have risen through 64 again
  // had either row matched.
  EXPECT_EQ(fired({cc_in("PAD", 1, 5, 0), cc_in("PAD", 1, 5, 100)}), std::vector<std::string>{});
  // A note with the controller's number is no controller.
  EXPECT_EQ(fired({note_on_in("ctl", 1, 5, 100)}), std::vector<std::string>{});
}

TEST_F(MidiMappings, AnInstallStartsEveryRowAfresh) {
  const std::vector<project::MidiMappingEntry> entries{
      project_entry(
          cc_mapping("cmd", std::nullopt, MidiChannelSelector::all(), 1, command_target("c"))),
      project_entry(
          cc_mapping("macro", std::nullopt, MidiChannelSelector::all(), 2, macro_target("m")))};
  install(entries);
  // The macro row's 50 fires nothing, but it is left pending for the turn.
  EXPECT_EQ(fired({cc_in("ctl", 0, 1, 100), cc_in("ctl", 0, 2, 50)}),
            std::vector<std::string>{"cmd"});
  // Pick-up is set by hand so the next install can be seen to clear it.
  mappings.takeover[1].picked_up = true;
  // Only the macro row left a pending value; the command row adds none.
  ASSERT_EQ(mappings.pending.size(), 1u);

  install(entries);
  EXPECT_TRUE(mappings.pending.empty());
  EXPECT_EQ(mappings.takeover[1], daw::midi::SoftTakeoverState{});
  // The command's last value is 0 again: 100 rises through 64 once more.
  EXPECT_EQ(fired({cc_in("ctl", 0, 1, 100)}), std::vector<std::string>{"cmd"});
  // Nothing from before the reinstall is evaluated.
  EXPECT_TRUE(evaluate().intents.empty());
}

TEST_F(MidiMappings, OnlyTheLastValueOfATurnIsEvaluated) {
  install({project_entry(
      cc_mapping("gain", std::nullopt, MidiChannelSelector::all(), 1, gain_target("t")))});
  // The row is set to Jump directly, so takeover cannot hold the value back.
  mappings.rows[0].takeover = TakeoverMode::Jump;
  dispatch(cc_in("ctl", 0, 1, 20));
  dispatch(cc_in("ctl", 0, 1, 127));
  const MappingOutputs outputs = evaluate();
  ASSERT_EQ(outputs.parameters.size(), 1u);
  // `raw` keeps the last controller value, 127. The earlier 20 leaves no output.
  EXPECT_EQ(outputs.parameters[0].raw, 127);
  EXPECT_EQ(outputs.parameters[0].value, 1.0);
  EXPECT_EQ(outputs.parameters[0].mapping_id, "gain");
  // Evaluating consumes the pending values, so a second evaluation of the same turn yields
  // nothing.
  EXPECT_TRUE(mappings.pending.empty());
  EXPECT_TRUE(evaluate().parameters.empty());
}

TEST_F(MidiMappings, ValuesFollowRangeAndInvert) {
  struct Case {
    double min;
    double max;
    bool invert;
    std::uint8_t value;
    double expected;
  };
  // The controller value is scaled to 0..1, inverted if asked, then mapped onto the sorted range.
  // Reversed 0.8..0.2 is read as 0.2..0.8, so 127 gives 0.8. Range -3..0.5 with 0 gives the
  // clamped 0. Range 0.2..0.8 inverted with 127 gives 0.2.
  const Case cases[] = {
      {0.0, 1.0, false, 127, 1.0}, {0.0, 1.0, false, 0, 0.0},   {0.0, 1.0, true, 127, 0.0},
      {0.0, 1.0, true, 0, 1.0},    {0.8, 0.2, false, 127, 0.8}, {0.8, 0.2, false, 0, 0.2},
      {-3.0, 0.5, false, 0, 0.0},  {0.2, 0.8, true, 127, 0.2},
  };
  for (const Case& c : cases) {
    project::MidiMappingDefinition definition =
        cc_mapping("m", std::nullopt, MidiChannelSelector::all(), 1, macro_target("macro"));
    definition.range_min = c.min;
    definition.range_max = c.max;
    definition.invert = c.invert;
    // Jump lets the first value through, so each case needs only one message.
    definition.takeover = "jump";
    install({project_entry(definition)});
    dispatch(cc_in("ctl", 0, 1, c.value));
    const MappingOutputs outputs = evaluate();
    ASSERT_EQ(outputs.intents.size(), 1u);
    EXPECT_EQ(outputs.intents[0].macro_id, "macro");
    EXPECT_NEAR(outputs.intents[0].normalized, c.expected, 1e-12)
        << c.min << ".." << c.max << " invert " << c.invert << " value " << int{c.value};
  }
}

TEST_F(MidiMappings, TakeoverDecidesWhatApplies) {
  // Each call reinstalls a single row on controller 1, which also resets its takeover state.
  const auto with_takeover = [&](std::optional<std::string> mode, project::MidiMappingTarget to) {
    project::MidiMappingDefinition definition =
        cc_mapping("m", std::nullopt, MidiChannelSelector::all(), 1, std::move(to));
    definition.takeover = std::move(mode);
    install({project_entry(definition)});
  };
  // A controller value v applies as v/127; 40 gives about 0.315.
  const double v40 = 40.0 / 127.0;
  const double v80 = 80.0 / 127.0;
  const double v10 = 10.0 / 127.0;

  // A macro has no current value: pickup applies from the first value on.
  with_takeover(std::nullopt, macro_target("m"));
  // With no current value, both 40 and 10 apply as they come.
  EXPECT_EQ(macro_turns({40, 10}), (std::vector<std::optional<double>>{v40, v10}));

  // Pickup against a gain at 0.5: nothing before the controller crosses it.
  with_takeover("pickup", gain_target("t"));
  // 0 and 40 (about 0.315) stay below the gain of 0.5. 80 (about 0.63) has crossed it and applies.
  // Once picked up, 10 applies too.
  EXPECT_EQ(gain_turns({{0, 0.5}, {40, 0.5}, {80, 0.5}, {10, 0.5}}),
            (std::vector<std::optional<double>>{std::nullopt, std::nullopt, v80, v10}));
  // Within two steps of the reference applies at once.
  with_takeover("pickup", gain_target("t"));
  // 65 is one step from 64/127 and applies at once.
  EXPECT_EQ(gain_turns({{65, 64.0 / 127.0}}), (std::vector<std::optional<double>>{65.0 / 127.0}));
  // The gain moved from elsewhere: the pick-up is lost until the controller reaches it again.
  with_takeover("pickup", gain_target("t"));
  // 64 (about 0.504) is within two steps of 0.5 and picks up, and 40 then follows. The gain then
  // reads 0.9: 20 and 60 both stay below it, so neither applies.
  EXPECT_EQ(gain_turns({{64, 0.5}, {40, 0.5}, {20, 0.9}, {60, 0.9}}),
            (std::vector<std::optional<double>>{64.0 / 127.0, v40, std::nullopt, std::nullopt}));

  // Scaled: the first value only sets the controller's place; then the rest of the range is
  // shared out proportionally.
  with_takeover("scaled", gain_target("t"));
  // In scaled mode, the first value (0) only records where the controller sits. 127 then takes the
  // gain to the top of the range, and stays there.
  const auto scaled = gain_turns({{0, 0.5}, {127, 0.5}, {127, 0.5}});
  ASSERT_EQ(scaled.size(), 3u);
  EXPECT_EQ(scaled[0], std::nullopt);
  EXPECT_EQ(scaled[1], 1.0);
  EXPECT_EQ(scaled[2], 1.0);
  with_takeover("scaled", gain_target("t"));
  // From 127, a move to 0 takes the gain down to 0.0.
  const auto down = gain_turns({{127, 0.5}, {0, 0.5}});
  EXPECT_EQ(down[1], 0.0);
  with_takeover("scaled", gain_target("t"));
  const auto half = gain_turns({{0, 0.5}, {64, 0.5}});
  ASSERT_TRUE(half[1].has_value());
  // From 0, the 0.5 left above the gain is spread over 0..127, so 64 gives 0.5 + 0.5 × 64/127,
  // about 0.752.
  EXPECT_NEAR(*half[1], 0.5 + 0.5 * (64.0 / 127.0), 1e-12);

  // Jump follows the controller whatever the gain is.
  with_takeover("jump", gain_target("t"));
  // Jump applies 0 at once, even though the gain sits at 0.5.
  EXPECT_EQ(gain_turns({{0, 0.5}, {127, 0.5}}), (std::vector<std::optional<double>>{0.0, 1.0}));
}

}  // namespace
}  // namespace korvanel::runtime
