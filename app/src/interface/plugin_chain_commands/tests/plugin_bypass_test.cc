// plugin_instance_set_bypass through the command table on a running engine: the target each
// kind of instance resolves to, the latency record it marks, the delay compensation the
// engine receives, and the crash bookkeeping of an instance switched back on.

#include <optional>
#include <string>
#include <vector>

#include "chain_engine_fixture.h"
#include "daw/core/log.h"
#include "korvanel/interface/plugin_chain_commands/delay_compensation.h"

namespace korvanel::interface::plugin_chain_commands::testing {
namespace {

using korvanel::testing::FakePlugin;
using korvanel::testing::SubmittedCommands;
namespace ec = runtime::engine_command;

class ChainBypass : public ChainEngine {
 protected:
  // An instrument (latency 64) with MIDI processors p (32), q (0) and effects e1 (1024), e2
  // (16); an audio track with effects x, y (latency 500, never compensated); the master with
  // effect m.
  void build() {
    start_engine();
    synth_ = add_instrument("synth", "t-synth", std::make_unique<FakePlugin>(), 64);
    add_midi_processor(synth_, "p", std::make_unique<FakePlugin>(), 32);
    add_midi_processor(synth_, "q", std::make_unique<FakePlugin>());
    add_effect(synth_, "e1", std::make_unique<FakePlugin>(), 1024);
    add_effect(synth_, "e2", std::make_unique<FakePlugin>(), 16);
    track_ = add_audio_track("t-audio");
    add_effect(track_, "x", std::make_unique<FakePlugin>(), 500);
    add_effect(track_, "y", std::make_unique<FakePlugin>());
    add_effect(daw::audio_graph::kMasterNodeId, "m", std::make_unique<FakePlugin>());
    // Engine commands queued during setup are discarded, so published() in each case sees only the
    // commands that case caused.
    queued_->take_all();
  }
  // Builds the call's JSON; for example, bypass("e1", true, 2) sends
  // {"instanceId":"e1","bypassed":true,"slotIndex":2}.
  korvanel::testing::CallAnswer bypass(const std::string& id, bool on,
                                       std::optional<int> slot = std::nullopt) {
    return harness_.call("plugin_instance_set_bypass",
                         R"({"instanceId":")" + id + R"(","bypassed":)" + (on ? "true" : "false") +
                             (slot ? R"(,"slotIndex":)" + std::to_string(*slot) : "") + "}");
  }
  // The table of the one SetDelayCompensation the call queued.
  std::optional<daw::scheduler::DelayCompensationTable> published() {
    auto command = queued_->take_one();
    // Any other queued command, or none at all, gives nullopt, which the tests turn into a failed
    // assertion.
    if (!command || !std::holds_alternative<ec::SetDelayCompensation>(*command)) return std::nullopt;
    return std::get<ec::SetDelayCompensation>(*command).latencies;
  }

  std::uint64_t synth_ = 0;
  std::uint64_t track_ = 0;
};

TEST_F(ChainBypass, EachInstanceIsFoundWhereItSitsAndItsLatencyMarked) {
  build();
  const std::string synth = std::to_string(synth_);
  const std::string track = std::to_string(track_);
  // The full synth total is 64 + 32 + 0 + 1024 + 16 = 1136, and bypassing one record subtracts its
  // latency: synth leaves 1072, p 1104, e1 112 and e2 1120. Cases that mark no synth record keep
  // 1136.
  struct Case {
    std::string id;
    std::optional<int> slot;
    std::string sent;
    std::optional<std::string> marked;  // the latency record that turns bypassed
    std::uint32_t total;                // the instrument's compensation afterwards
  };
  // Each case is bypassed, then switched on again.
  const std::vector<Case> cases = {
      {"synth", std::nullopt, "bypass instrument " + synth, "synth", 1072},
      {"p", std::nullopt, "bypass midi " + synth + " slot 0", "p", 1104},
      {"q", std::nullopt, "bypass midi " + synth + " slot 1", "q", 1136},
      {"e1", std::nullopt, "bypass effect " + synth + " slot 0", "e1", 112},
      {"e2", std::nullopt, "bypass effect " + synth + " slot 1", "e2", 1120},
      {"x", std::nullopt, "bypass effect " + track + " slot 0", "x", 1136},
      {"m", std::nullopt, "bypass effect master slot 0", "m", 1136},
      // By slot: an instrument's chain by its own id, a track's and the buses' by track id.
      {"synth", 0, "bypass effect " + synth + " slot 0", "e1", 112},
      {"t-synth", 1, "bypass effect " + synth + " slot 1", "e2", 1120},
      {"t-audio", 1, "bypass effect " + track + " slot 1", "y", 1136},
      {"__master__", 0, "bypass effect master slot 0", "m", 1136},
      {"__return_3__", 0, "bypass effect return3 slot 0", std::nullopt, 1136},
      {"__folder_15__", 2, "bypass effect folder15 slot 2", std::nullopt, 1136},
      // A slot past the chain is still sent; no record changes.
      {"t-audio", 3, "bypass effect " + track + " slot 3", std::nullopt, 1136},
  };
  // Each case bypasses and then switches back on, so every case starts from the full 1136.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + (c.slot ? " slot " + std::to_string(*c.slot) : ""));
    // Captures, as text, the audio commands sent from here on; take returns them and starts over.
    SubmittedCommands submitted(*audio_);
    auto on = bypass(c.id, true, c.slot);
    EXPECT_EQ(on.json(), "null") << on.error();
    EXPECT_EQ(submitted.take(), std::vector<std::string>{c.sent + " on"});
    if (c.marked) {
      EXPECT_TRUE(latencies_->record(id_of(*c.marked))->bypassed);
    }
    auto table = published();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->latency_of(synth_), c.total);
    EXPECT_EQ(table->latency_of(track_), 0u);  // effects of audio tracks never enter

    auto off = bypass(c.id, false, c.slot);
    EXPECT_EQ(off.json(), "null") << off.error();
    EXPECT_EQ(submitted.take(), std::vector<std::string>{c.sent + " off"});
    if (c.marked) {
      EXPECT_FALSE(latencies_->record(id_of(*c.marked))->bypassed);
    }
    table = published();
    ASSERT_TRUE(table);
    // After switching back on, the full total is restored whichever record was marked.
    EXPECT_EQ(table->latency_of(synth_), 1136u);
  }
}

TEST_F(ChainBypass, AnUnknownTargetIsRefusedBeforeAnythingIsSent) {
  build();
  SubmittedCommands submitted(*audio_);
  struct Case {
    std::string id;
    std::optional<int> slot;
  };
  // The id path and the slot path both refuse an unknown id with the same text.
  for (const Case& c : {Case{"nobody", std::nullopt}, Case{"nobody", 0}}) {
    auto answer = bypass(c.id, true, c.slot);
    EXPECT_EQ(answer.error(), "plugin not registered: nobody");
  }
  EXPECT_TRUE(submitted.take().empty());
  // Nothing is queued either, so no compensation is published for a refused bypass.
  EXPECT_TRUE(queued_->take_all().empty());
}

TEST_F(ChainBypass, ArgumentsAndEngineAreCheckedFirst) {
  // build() is not called, so the engine never started and the call fails there.
  EXPECT_EQ(bypass("synth", true).error(), "audio engine not started");
  // A slotIndex of 256 does not fit the u8 the command takes; the call is rejected, and the error
  // names the field.
  auto wide = harness_.call("plugin_instance_set_bypass",
                            R"({"instanceId":"synth","bypassed":true,"slotIndex":256})");
  EXPECT_TRUE(wide.rejected());
  EXPECT_NE(wide.error().find("slotIndex"), std::string::npos) << wide.error();
}

TEST_F(ChainBypass, SwitchingBackOnRearmsTheCrashBookkeeping) {
  build();
  auto counter = daw::engine::make_failure_counter();
  panic_->register_instance("e1", "t-synth", "E1", counter);
  // Finds e1's entry in a monitor snapshot, or an empty entry when it is absent.
  const auto entry = [&] {
    const auto snapshot = panic_->snapshot();
    for (const auto& [id, found] : *snapshot) {
      if (id == "e1") return found;
    }
    return panic_monitor::SharedPanicMonitorEntry{};
  };
  // Simulates a crash: the counter, the last seen count and the escalation flag are all raised.
  const auto crash = [&] {
    counter->fetch_add(3);
    entry()->last_seen_count.store(3);
    entry()->escalated.store(true);
  };
  crash();
  ASSERT_EQ(bypass("e1", true).json(), "null");
  EXPECT_EQ(counter->load(), 3u);  // bypassing leaves it
  EXPECT_TRUE(entry()->escalated.load());
  ASSERT_EQ(bypass("e1", false).json(), "null");
  // Switching back on clears the counter, the last seen count and the escalation.
  EXPECT_EQ(counter->load(), 0u);
  EXPECT_EQ(entry()->last_seen_count.load(), 0u);
  EXPECT_FALSE(entry()->escalated.load());
}

TEST_F(ChainBypass, CompensationFollowsLatenciesAsTheyAreAddedAndSwitched) {
  start_engine();
  // Each step and the instrument totals the engine holds afterwards.
  const std::uint64_t a = add_instrument("a", "t-a", std::make_unique<FakePlugin>(), 0);
  const std::uint64_t b = add_instrument("b", "t-b", std::make_unique<FakePlugin>(), 10);
  auto totals = [&] {
    // Builds the table straight from the registries, without going through a command.
    auto table = delay_compensation_table(*instances_, *latencies_);
    return std::vector<std::uint32_t>{table.latency_of(a), table.latency_of(b)};
  };
  EXPECT_EQ(totals(), (std::vector<std::uint32_t>{0, 10}));
  add_effect(a, "a-fx", std::make_unique<FakePlugin>(), 1024);
  EXPECT_EQ(totals(), (std::vector<std::uint32_t>{1024, 10}));
  // A placeholder MIDI processor has no record and counts 0.
  instances_->register_midi_processor(id_of("a-empty"), fake_identifier("a-empty"), a);
  EXPECT_EQ(totals(), (std::vector<std::uint32_t>{1024, 10}));
  add_midi_processor(b, "b-midi", std::make_unique<FakePlugin>(), 4294967295u);
  // 10 plus the u32 maximum saturates to the maximum instead of wrapping to 9.
  EXPECT_EQ(totals(), (std::vector<std::uint32_t>{1024, 4294967295u}));  // saturated
  queued_->take_all();
  ASSERT_EQ(bypass("a-fx", true).json(), "null");
  auto table = published();
  ASSERT_TRUE(table);
  // a-fx was a's only latency, so a's total is 0 and a gets no entry.
  EXPECT_EQ(table->latency_of(a), 0u);  // left out once nothing remains
  EXPECT_EQ(table->latency_of(b), 4294967295u);
  ASSERT_EQ(bypass("b-midi", true).json(), "null");
  table = published();
  ASSERT_TRUE(table);
  // With its processor bypassed, b is back to its own 10.
  EXPECT_EQ(table->latency_of(b), 10u);
  ASSERT_EQ(bypass("a-fx", false).json(), "null");
  table = published();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->latency_of(a), 1024u);
}

TEST_F(ChainBypass, AnEngineThatCannotTakeTheTableIsLoggedAndTheBypassStands) {
  build();
  // A default-constructed engine that is never started, so publishing compensation to it fails.
  runtime::Engine stopped;
  daw::LogCapture log;
  SubmittedCommands submitted(*audio_);
  // The bypass still returns success: the audio command went out, the latency record is marked,
  // and only the log shows the skipped publish.
  EXPECT_TRUE(set_plugin_bypass(*audio_, *panic_, *instances_, *latencies_, stopped, "e1",
                                std::nullopt, true));
  EXPECT_EQ(submitted.take().size(), 1u);
  EXPECT_TRUE(latencies_->record(id_of("e1"))->bypassed);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[pdc] set_delay_compensation skipped: engine not started"});
}

}  // namespace
}  // namespace korvanel::interface::plugin_chain_commands::testing
