// plugin_instance_reorder through the command table on a running engine: the permutation
// sent, the order filed, and every refusal leaving map and engine as they were.

#include <functional>
#include <string>
#include <vector>

#include "chain_engine_fixture.h"

namespace korvanel::interface::plugin_chain_commands::testing {
namespace {

using korvanel::testing::FakePlugin;
using korvanel::testing::SubmittedCommands;

// Fixture that drives plugin_instance_reorder through the command harness; tests that need the
// tracks must call build() first, since track_ and synth_ stay 0 until then.
class ChainReorder : public ChainEngine {
 protected:
  // An audio track with effects a, b, c and an instrument with MIDI processors p, q.
  void build() {
    // Started before anything is added; only WithoutARunningEngineNothingIsChecked leaves the
    // engine stopped, by not calling build().
    start_engine();
    track_ = add_audio_track("t-audio");
    for (const char* id : {"a", "b", "c"}) add_effect(track_, id, std::make_unique<FakePlugin>());
    synth_ = add_instrument("synth", "t-synth", std::make_unique<FakePlugin>());
    for (const char* id : {"p", "q"}) {
      add_midi_processor(synth_, id, std::make_unique<FakePlugin>());
    }
  }
  // Takes the raw JSON text as the arguments, so each test spells out exactly which members the
  // page sends, including absent or null ones.
  korvanel::testing::CallAnswer reorder(const std::string& arguments) {
    return harness_.call("plugin_instance_reorder", arguments);
  }

  // Owner ids handed back by the fixture and used to read each chain back with chain(); zero until
  // build() runs.
  std::uint64_t track_ = 0;
  std::uint64_t synth_ = 0;
};

TEST_F(ChainReorder, SendsThePermutationAndFilesTheNewOrder) {
  build();
  // chain_kind carries its trailing comma so it splices straight in ahead of "trackId"; sent is
  // the one command text the engine must receive, and chain with owner says which chain to read
  // back.
  struct Case {
    std::string chain_kind;  // the JSON member, or empty for none
    std::string track;
    std::vector<std::string> order;
    std::string sent;
    PluginChain chain;
    std::uint64_t owner;
  };
  const std::string track_text = std::to_string(track_);
  const std::string synth_text = std::to_string(synth_);
  // Rows run in order on the same chain, so each permutation is relative to the order the previous
  // row left, new slot i taking old index n: a,b,c to c,a,b sends [2 0 1], c,a,b to a,c,b sends [1
  // 0 2], a,c,b to b,c,a sends [2 1 0], and b,c,a back to a,b,c sends [2 0 1]. An absent,
  // "insert", "audioEffect" or null chainKind all select the effects chain.
  const std::vector<Case> cases = {
      {"", "t-audio", {"c", "a", "b"}, "reorder effects " + track_text + " [2 0 1]",
       PluginChain::effects, track_},
      {R"("chainKind":"insert",)", "t-audio", {"a", "c", "b"},
       "reorder effects " + track_text + " [1 0 2]", PluginChain::effects, track_},
      {R"("chainKind":"audioEffect",)", "t-audio", {"b", "c", "a"},
       "reorder effects " + track_text + " [2 1 0]", PluginChain::effects, track_},
      {R"("chainKind":null,)", "t-audio", {"a", "b", "c"},
       "reorder effects " + track_text + " [2 0 1]", PluginChain::effects, track_},
      {R"("chainKind":"midiProcessor",)", "t-synth", {"q", "p"},
       "reorder midi " + synth_text + " [1 0]", PluginChain::midi_processors, synth_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    // A fresh recorder per row, so take() yields only this row's commands.
    SubmittedCommands submitted(*audio_);
    std::string ids;
    RuntimeIds expected;
    for (const std::string& id : c.order) {
      // Builds the quoted, comma-separated list, e.g. "c","a","b", while collecting the runtime
      // ids the filed chain must hold afterwards.
      ids += (ids.empty() ? "\"" : ",\"") + id + "\"";
      expected.push_back(id_of(id));
    }
    auto answer = reorder("{" + c.chain_kind + R"("trackId":")" + c.track +
                          R"(","instanceIds":[)" + ids + "]}");
    EXPECT_EQ(answer.json(), "null") << answer.error();
    // Exactly one command per reorder, carrying the whole permutation.
    EXPECT_EQ(submitted.take(), std::vector<std::string>{c.sent});
    EXPECT_EQ(chain(c.chain, c.owner), expected);
  }
}

TEST_F(ChainReorder, AnOrderThatIsAlreadyInPlaceSendsNothing) {
  build();
  add_audio_track("t-empty");
  SubmittedCommands submitted(*audio_);
  EXPECT_EQ(reorder(R"({"trackId":"t-audio","instanceIds":["a","b","c"]})").json(), "null");
  EXPECT_EQ(reorder(R"({"trackId":"t-empty","instanceIds":[]})").json(), "null");
  EXPECT_EQ(reorder(R"({"trackId":"t-synth","chainKind":"midiProcessor","instanceIds":["p","q"]})")
                .json(),
            "null");
  // An order already in place and an empty order on an empty chain both answer null with nothing
  // submitted, and the filed chain keeps its order.
  EXPECT_TRUE(submitted.take().empty());
  EXPECT_EQ(chain(PluginChain::effects, track_), ids({"a", "b", "c"}));
}

TEST_F(ChainReorder, RefusalsNameTheirCauseAndChangeNothing) {
  build();
  const auto source_id = [](const char* id) {
    return "AudioSourceId(" + std::to_string(id_of(id)) + ")";
  };
  struct Case {
    std::string arguments;
    std::string error;
  };
  // "effects" is not an accepted kind name, a MIDI reorder needs an instrument on the track, a
  // short list reports both lengths, and unknown or duplicate ids are named by their
  // AudioSourceId.
  const std::vector<Case> cases = {
      {R"({"trackId":"t-audio","chainKind":"effects","instanceIds":[]})",
       "unknown plugin chain kind: effects"},
      {R"({"trackId":"t-audio","chainKind":"midiProcessor","instanceIds":[]})",
       "cannot reorder MIDI processors for track t-audio: no instrument is registered"},
      {R"({"trackId":"nowhere","instanceIds":[]})",
       "cannot reorder effects for track nowhere: no instrument or registered audio source owner"},
      {R"({"trackId":"t-audio","instanceIds":["a","b"]})", "reorder length mismatch: chain=3 new=2"},
      {R"({"trackId":"t-audio","instanceIds":["a","b","x"]})",
       "reorder: unknown instance source_id=" + source_id("x")},
      {R"({"trackId":"t-audio","instanceIds":["a","a","b"]})",
       "reorder: duplicate instance source_id=" + source_id("a")},
      {R"({"trackId":"t-synth","chainKind":"midiProcessor","instanceIds":["q","q"]})",
       "reorder: duplicate instance source_id=" + source_id("q")},
  };
  SubmittedCommands submitted(*audio_);
  // Taken before the loop so the final check can expect exactly one increment per row.
  const std::uint64_t sequence = instances_->operation_sequence();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto answer = reorder(c.arguments);
    EXPECT_TRUE(answer.rejected());
    EXPECT_EQ(answer.error(), c.error);
  }
  // None of the seven refusals submitted anything, and both chains keep the order build() gave
  // them.
  EXPECT_TRUE(submitted.take().empty());
  EXPECT_EQ(chain(PluginChain::effects, track_), ids({"a", "b", "c"}));
  EXPECT_EQ(chain(PluginChain::midi_processors, synth_), ids({"p", "q"}));
  // Each refused call still counted as an operation.
  EXPECT_EQ(instances_->operation_sequence(), sequence + cases.size());
}

TEST_F(ChainReorder, WithoutARunningEngineNothingIsChecked) {
  // No build(): the stopped engine is reported ahead of the bogus chainKind and the unknown track
  // "t".
  auto answer = reorder(R"({"trackId":"t","chainKind":"bogus","instanceIds":[]})");
  EXPECT_EQ(answer.error(), "audio engine not started");
}

TEST_F(ChainReorder, AFullRingLeavesMapAndEngineUnchanged) {
  build();
  // The device stops: nothing drains the ring, which 64 commands fill.
  for (int i = 0; i < 64; ++i) {
    // ASSERT, so a ring that fills before 64 sends stops the test here instead of muddying the
    // reorder check.
    ASSERT_TRUE(audio_->send_audio_command(runtime::cmd::SetMasterGain{1.0f}));
  }
  auto answer = reorder(R"({"trackId":"t-audio","instanceIds":["c","b","a"]})");
  EXPECT_EQ(answer.error(), "audio command queue is full");
  // The refused send leaves the filed order as built, keeping map and engine in step.
  EXPECT_EQ(chain(PluginChain::effects, track_), ids({"a", "b", "c"}));
  play(2);
  // Room again: the same order goes through.
  EXPECT_EQ(reorder(R"({"trackId":"t-audio","instanceIds":["c","b","a"]})").json(), "null");
  EXPECT_EQ(chain(PluginChain::effects, track_), ids({"c", "b", "a"}));
}

}  // namespace
}  // namespace korvanel::interface::plugin_chain_commands::testing
