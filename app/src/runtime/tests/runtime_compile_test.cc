/*
 * Tests the runtime's compile helpers and its stem progress reporter. Tempo converts to
 * thousandths of a bpm, rounded and clamped into uint32. For two of the playback compiler's
 * fixtures at 44100 Hz, compile_project_for_runtime_state must match, field by field, what the
 * playback compiler's separate functions give. StemProgressReporter must turn each stem record
 * into a "mixdown:progress" JSON event, ignore a failing emitter, and do nothing when it has no
 * emitter.
 */
#include "korvanel/runtime/runtime_compile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvanel/protocol/mixdown_records.h"
#include "korvanel/persistence/project_load.h"
#include "korvanel/runtime/stem_progress.h"

namespace korvanel::runtime {
namespace {

TEST(RuntimeCompile, TempoInThousandthsOfABpm) {
  struct Row {
    double bpm;
    std::uint32_t milli;
  };
  // 120.0004 gives 120000.4, which rounds down to 120000, and 120.0006 gives 120000.6, which
  // rounds up to 120001. Negative input and NaN give 0, and 1e12 saturates at the uint32 maximum.
  for (const Row row : {Row{-5.0, 0}, Row{120.0004, 120000}, Row{120.0006, 120001}, Row{0.0, 0},
                        Row{1e12, 4294967295u}, Row{NAN, 0}}) {
    SCOPED_TRACE(row.bpm);
    EXPECT_EQ(tempo_milli_bpm(row.bpm), row.milli);
  }
}

project::Project load_compiler_fixture(const std::string& name) {
  // The playback compiler's own fixtures (this folder's tests/data/ does not exist).
  const std::string path =
      (std::filesystem::path(KORVANEL_TEST_DATA_DIR).parent_path().parent_path().parent_path() /
       "application/playback/project_compiler/tests/data" / name)
          .string();
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  auto loaded = persistence::load_project_document(text.str(), {});
  // A load failure throws with the path prepended, so the failing fixture shows in the test
  // output.
  if (!loaded) throw std::runtime_error(path + ": " + loaded.error());
  return std::move(loaded->project);
}

// The snapshot holds what the playback compiler gives for the same project, rate and nodes.
TEST(RuntimeCompile, SnapshotOfAProject) {
  for (const char* name : {"tempo_changes.json", "mixer_plugin_automation.json"}) {
    SCOPED_TRACE(name);
    const project::Project project = load_compiler_fixture(name);
    const project::ProjectModel& model = project.model;
    // The same instrument table feeds both the snapshot and each reference compile, so any
    // mismatch comes from the compile itself and not from its inputs.
    const playback::InstrumentTable instruments = playback::instrument_table_of(model.tracks);
    const CompiledPlaybackSnapshot snapshot =
        compile_project_for_runtime_state(model, 44100, instruments);
    const daw::TempoMap tempo = playback::tempo_map_of(model);
    const playback::ProjectPlaybackView view = playback::ProjectPlaybackView::of(model);
    EXPECT_EQ(snapshot.tempo_map, tempo);
    EXPECT_EQ(snapshot.scheduled_events,
              playback::compile_scheduled_events(view, tempo, 44100, instruments));
    EXPECT_EQ(snapshot.runtime_midi_events,
              playback::compile_project_for_runtime(view, playback::standard_note_source()));
    const playback::AutomationCompileContext context(tempo, 44100, instruments);
    const auto automation = playback::compile_automation_for_render(model, context);
    EXPECT_EQ(snapshot.automation, automation);
    EXPECT_EQ(snapshot.breakpoints, playback::collect_sorted_breakpoints(automation));
    EXPECT_EQ(snapshot.instrument_nodes, instruments);
    EXPECT_EQ(snapshot.sample_rate, 44100u);
    EXPECT_EQ(snapshot.tempo_milli_bpm, tempo_milli_bpm(model.bpm));
  }
}

class RecordingEmitter final : public daw::PageEventEmitter {
 public:
  // Each event is recorded before the failure is returned, so the test sees every emit call even
  // though each one fails.
  daw::Status emit(std::string_view name, std::string_view payload) override {
    events.emplace_back(name, payload);
    return daw::fail("window closed");  // the reporter ignores it
  }
  std::vector<std::pair<std::string, std::string>> events;
};

TEST(StemProgress, ForwardsTheRecordAsMixdownProgress) {
  auto emitter = std::make_shared<RecordingEmitter>();
  const StemProgressReporter report(emitter);
  // The fields map to stemName, stemIndex, stemCount, renderedFrames and totalFrames, as the
  // expected JSON shows; the quotes in the name must come out escaped.
  report({"Bass \"DI\"", 2, 5, 4800, 96000});
  report({"", 0, 1, 0, 0});
  // Two events prove that the first emit's failure did not stop the second call from being
  // forwarded.
  ASSERT_EQ(emitter->events.size(), 2u);
  EXPECT_EQ(emitter->events[0].first, "mixdown:progress");
  EXPECT_EQ(emitter->events[0].second,
            R"({"renderedFrames":4800,"totalFrames":96000,"stemIndex":2,"stemCount":5,)"
            R"("stemName":"Bass \"DI\""})");
  // With a null emitter the call must simply return, without throwing or dereferencing anything.
  StemProgressReporter(nullptr)({"x", 0, 1, 1, 1});  // nowhere to send: nothing happens
}

}  // namespace
}  // namespace korvanel::runtime
