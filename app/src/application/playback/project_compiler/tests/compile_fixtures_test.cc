// Small projects compiled whole and compared with dumps worked out by hand. Each fixture in
// tests/data/<name>.json shows one area (its "notes" say which and open its dump); the dump,
// tests/data/<name>.expected.txt, holds the four lists the engine is given at 48000 Hz:
// compiled events, scheduled events, runtime MIDI events and the sorted automation
// breakpoints.
//
// After a deliberate change of behaviour, run with KORVANEL_UPDATE_DUMPS=1 to rewrite the
// dumps, then check every changed line by hand before keeping it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "event_dump.h"
#include "fixture_projects.h"
#include "korvanel/playback/compile.h"

namespace korvanel::playback {
namespace {

using testing::dump_section;
using testing::runtime_id_names_of;

constexpr std::uint32_t kSampleRate = 48000;

// Every fixture, with what it shows.
constexpr std::string_view kFixtures[] = {
    // Solo on MIDI and instrument tracks; mute wins over solo; soloSafe counts for nothing;
    // an instrument track without an instrument is silent; automation ignores mute and solo.
    "mute_solo",
    // Solo on an audio track alone silences every MIDI and instrument track, their
    // controller automation included.
    "audio_solo_only",
    // Take-lane clips are skipped; rendered notes win unless empty; notes starting outside the
    // clip, with a negative length or cut at the clip end; note-offs that land on or before
    // their note-on's sample; events of different quarters sharing one sample.
    "notes_and_takes",
    // Chord follow in parallel, narrow and bass modes against a scale root, before the first
    // chord, with a slash bass and with equal lowest notes.
    "chord_follow",
    // cc, pitchBend and channelAftertouch clip lanes with linear, exp, scurve and hold
    // curves, clamping and lane bounds, on an instrument track and on a MIDI track's output.
    "controller_lanes",
    // "midiCc" automation clips: their values and the clip-lane events their ranges remove,
    // per controller and per channel; a track listed twice in one arrangement.
    "midi_cc_automation",
    // Mixer and plug-in automation: every target kind, return buses, plug-in slots, lane
    // bypass, clamping, holds, the sample grid and the minimum change, a repeated clip id,
    // the player's order.
    "mixer_plugin_automation",
    // A step tempo change and a linear tempo ramp: sample positions of notes, controllers and
    // automation breakpoints on both sides of them.
    "tempo_changes",
    // A loop-free active arrangement beside an inactive one that must not play.
    "arrangement_loop_free",
    // The same arrangement with an enabled loop range: the lists do not change.
    "arrangement_looped",
    // MIDI output ports: a named port, an empty one, none, "__off__" and a muted track.
    "midi_ports",
};

// The fixture's notes, then the four lists.
daw::Result<std::string> compile_dump(std::string_view name) {
  const auto project = testing::load_fixture_project(std::string(name) + ".json");
  if (!project) return daw::fail(project.error());
  const project::ProjectModel& model = project->model;

  const ProjectPlaybackView view = ProjectPlaybackView::of(model);
  const InstrumentTable instruments = instrument_table_of(model.tracks);
  const daw::TempoMap tempo_map = tempo_map_of(model);
  const testing::RuntimeIdNames names = runtime_id_names_of(model.tracks);

  const std::vector<CompiledEvent> compiled =
      compile_project_playback(view, instruments, standard_note_source());
  const std::vector<ScheduledEvent> scheduled =
      compile_scheduled_events(view, tempo_map, kSampleRate, instruments);
  const std::vector<RuntimeMidiEvent> runtime =
      compile_project_for_runtime(view, standard_note_source());
  const AutomationCompileContext context(tempo_map, kSampleRate, instruments);
  const std::vector<AutomationBreakpoint> breakpoints =
      collect_sorted_breakpoints(compile_automation_for_render(model, context));

  std::string dump = "# " + std::string(name) + ": " + project->extras.notes.value_or("") + "\n";
  dump += dump_section<CompiledEvent>("compiled", compiled, names);
  dump += dump_section<ScheduledEvent>("scheduled", scheduled, names);
  dump += dump_section<RuntimeMidiEvent>("runtime", runtime, names);
  dump += dump_section<AutomationBreakpoint>("breakpoints", breakpoints, names);
  return dump;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A line diff by longest common subsequence: "-" for lines only in the expected text, "+" for
// lines only in the actual one, each with its line number; unchanged lines are left out.
std::string line_diff(std::string_view expected_text, std::string_view actual_text) {
  const std::vector<std::string> expected = lines_of(expected_text);
  const std::vector<std::string> actual = lines_of(actual_text);
  const std::size_t rows = expected.size();
  const std::size_t columns = actual.size();
  // common[i][j]: length of the longest common subsequence of expected[i..] and actual[j..].
  std::vector<std::vector<std::size_t>> common(rows + 1, std::vector<std::size_t>(columns + 1));
  for (std::size_t i = rows; i-- > 0;) {
    for (std::size_t j = columns; j-- > 0;) {
      common[i][j] = expected[i] == actual[j] ? common[i + 1][j + 1] + 1
                                              : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::string diff;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < rows || j < columns) {
    if (i < rows && j < columns && expected[i] == actual[j]) {
      ++i;
      ++j;
    } else if (i < rows && (j == columns || common[i + 1][j] >= common[i][j + 1])) {
      diff += "  - expected " + std::to_string(i + 1) + ": " + expected[i] + "\n";
      ++i;
    } else {
      diff += "  + actual   " + std::to_string(j + 1) + ": " + actual[j] + "\n";
      ++j;
    }
  }
  return diff;
}

bool update_requested() {
  const char* flag = std::getenv("KORVANEL_UPDATE_DUMPS");
  return flag != nullptr && *flag != '\0';
}

class CompileFixturesTest : public ::testing::TestWithParam<std::string_view> {};

TEST_P(CompileFixturesTest, DumpMatchesExpected) {
  const std::string_view name = GetParam();
  const auto actual = compile_dump(name);
  ASSERT_TRUE(actual) << actual.error();

  const std::string expected_path = testing::fixture_path(std::string(name) + ".expected.txt");
  const auto expected = testing::read_text_file(expected_path);
  if (expected && *expected == *actual) return;

  const std::string diff =
      expected ? line_diff(*expected, *actual) : "  (no expected dump)\n" + *actual;
  if (update_requested()) {
    std::ofstream(expected_path, std::ios::binary | std::ios::trunc) << *actual;
    std::cout << "rewrote " << expected_path << ":\n" << diff;
    return;
  }
  ADD_FAILURE() << name << ": the compiled lists differ from " << expected_path
                << " (- expected, + actual):\n"
                << diff;
}

std::string fixture_test_name(const ::testing::TestParamInfo<std::string_view>& param_info) {
  return std::string(param_info.param);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CompileFixturesTest, ::testing::ValuesIn(kFixtures),
                         fixture_test_name);

// The loop range belongs to the engine's transport: the compiled lists of the looped
// arrangement equal those of the same arrangement without a loop.
TEST(CompileFixturesLoopTest, EnabledLoopRangeChangesNoList) {
  const auto loop_free = compile_dump("arrangement_loop_free");
  const auto looped = compile_dump("arrangement_looped");
  ASSERT_TRUE(loop_free) << loop_free.error();
  ASSERT_TRUE(looped) << looped.error();
  const auto without_notes = [](const std::string& dump) { return dump.substr(dump.find('\n')); };
  EXPECT_EQ(without_notes(*loop_free), without_notes(*looped));
}

}  // namespace
}  // namespace korvanel::playback
