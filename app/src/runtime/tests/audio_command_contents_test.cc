// The callback empties every command it applies; one destroyed on the audio thread while it
// still owns something would free there, and stops the tests.

#include <gtest/gtest.h>

#include <functional>

#include "daw/core/thread_role.h"
#include "daw/mixer/render_plan_compiler.h"
#include "korvanel/runtime/audio_thread.h"
#include "runtime_test_support.h"

namespace korvanel::runtime {
namespace {

using testing::ConstantSource;

// One case per kind of content a command can own: a name for the trace, and a maker so each test
// gets a fresh full record.
struct Row {
  const char* name;
  std::function<AudioThreadCommand()> make;
};

AudioThreadCommand record_of(AudioCommand command) {
  AudioThreadCommand record;
  record.command = std::move(command);
  return record;
}

// Built once and shared by all three tests; a row's maker is called again wherever a new full
// command is needed.
const std::vector<Row>& full_records() {
  static const std::vector<Row> rows = {
      {"a source", [] { return record_of(cmd::InsertSource{5, std::make_unique<ConstantSource>(), {}}); }},
      {"a key text", [] { return record_of(cmd::SetMuteByKey{true, daw::mixer::make_shared_text("t1")}); }},
      {"a node's parts", [] { return record_of(cmd::AttachNode{5, daw::mixer::make_shared_text("t5"), daw::mixer::NodeParts::complete()}); }},
      {"parts without a key", [] { return record_of(cmd::AttachNode{5, nullptr, daw::mixer::NodeParts::complete()}); }},
      {"a command list", [] { cmd::Batch b; b.list.emplace_back(cmd::Stop{}); return record_of(std::move(b)); }},
      {"a permutation", [] { return record_of(cmd::ReorderPlugins{2, 5, {1, 0}}); }},
      {"a plan", [] {
         // The plan, delay lines and node room are fields of the record itself, set beside a
         // default command.
         AudioThreadCommand r;
         r.plan = daw::mixer::RenderPlanCompiler(daw::audio_graph::track_input_node_id).build_plan();
         return r;
       }},
      {"room for delay lines", [] {
         AudioThreadCommand r;
         // No element is added, so reserved capacity alone must count as contents.
         r.delay_lines.reserve(1);
         return r;
       }},
      {"room for nodes", [] {
         AudioThreadCommand r;
         r.node_room = daw::mixer::Mixer::make_node_room(4);
         return r;
       }},
  };
  return rows;
}

TEST(AudioCommandDeathTest, ACommandDestroyedWithContentsOnTheAudioThreadIsCaught) {
  // The threadsafe style re-runs the test binary for each death statement instead of forking this
  // process as it is.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Row& row : full_records()) {
    SCOPED_TRACE(row.name);
    // Made outside the death statement, this record checks that the row really holds contents, so
    // each expected death comes from those contents.
    AudioThreadCommand held = row.make();
    EXPECT_TRUE(held.holds_contents());
    EXPECT_DEATH(
        {
          AudioThreadCommand record = row.make();
          const daw::AudioThreadScope audio_role;
          { AudioThreadCommand dropped = std::move(record); }
        },
        "on the audio thread: free an audio command's contents");
  }
}

TEST(AudioCommand, OffTheAudioThreadAFullCommandMayBeDropped) {
  for (const Row& row : full_records()) {
    AudioThreadCommand record = row.make();
    EXPECT_TRUE(record.holds_contents()) << row.name;
  }  // dropped here, on a worker thread
  // A default record owns nothing, the baseline the full rows are set against.
  EXPECT_FALSE(AudioThreadCommand{}.holds_contents());
}

TEST(AudioCommand, AnAppliedCommandHoldsNothing) {
  testing::Rig rig;
  for (const Row& row : full_records()) {
    AudioThreadCommand record = row.make();
    bool jumped = false;
    const daw::AudioThreadScope audio_role;
    // jumped is an output the call may set; it is not checked here.
    apply_audio_command(*rig.state, record, 0, jumped);
    EXPECT_FALSE(record.holds_contents()) << row.name;
  }
  // The audio role ended with each loop pass. Here the reclaimed queue is popped empty and the
  // whole backlog is flushed into reclaim, so what the applies displaced is released before the
  // rig goes.
  while (rig.reclaimed.pop()) {
  }
  rig.state->backlog.flush_into(rig.state->reclaim, rig.state->backlog.length());
}

}  // namespace
}  // namespace korvanel::runtime
