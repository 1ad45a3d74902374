// An independent check of the mirror: the same edit made with jq on the page's JSON document
// and read back through the project reader must give the mirror's checksum after the batch.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "daw/core/json/io.h"
#include "delta_builders.h"
#include "korvanel/mirror/project_mirror.h"
#include "korvanel/persistence/project_checksum.h"
#include "mirror_state_support.h"

namespace korvanel::mirror {
namespace {

using namespace testing;

// Runs jq with `filter` on `document` and returns its compact output. The filter goes through a
// file beside the document, so its quotes need no shell escaping. Returns empty text if the pipe
// cannot be opened, and reports a test failure if jq does not exit with status 0.
std::string run_jq(const std::string& filter, const std::filesystem::path& document) {
  const std::filesystem::path filter_file = document.string() + ".jq";
  // The temporary stream is flushed and closed at the end of this statement, before jq reads the
  // file.
  std::ofstream(filter_file) << filter;
  const std::string command =
      "jq -c --from-file '" + filter_file.string() + "' '" + document.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  // Reads up to 4096 bytes at a time until fread returns 0 at the end of jq's output.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << filter;
  return out;
}

TEST(MirrorOracle, JqEditsOfThePageDocumentGiveTheMirrorsChecksum) {
  // The process id in the name keeps concurrent runs of this test from sharing a file.
  const std::filesystem::path document =
      std::filesystem::temp_directory_path() /
      ("korvanel-mirror-oracle-" + std::to_string(::getpid()) + ".json");
  // The document is written once and never rewritten. Each case's jq run starts from the fixture,
  // so the cases do not build on one another.
  std::ofstream(document, std::ios::binary) << fixture_text();

  // The fixture's tempo map as compact JSON, used as the before image of the tempoMap change in
  // the last case.
  const std::string tempo = daw::json::to_compact(fixture_project().model.tempo_map);
  const std::string n1_moved =
      R"({"id": "n1", "startBeat": 3.0, "pitch": 36, "velocity": 100, "lengthBeats": 1.0})";
  const std::string muted_a =
      R"({"trackKind": "midi", "id": "A", "name": "Drums", "color": "#111111", "keyLabels": {"36": "Kick", "38": "Snare"}, "mute": true})";
  // Each case pairs one batch of changes with a jq filter that makes the same edit to the page
  // document.
  struct Case {
    const char* what;
    std::string changes;
    std::string jq;
  } cases[] = {
      {"rename", list({field_change("name", given(R"("Song")"), given(R"("Renamed")"))}),
       R"(.name = "Renamed")"},
      {"mute a track", list({track_change("A", kTrackA, muted_a)}), ".tracks[0].mute = true"},
      {"move a note",
       list({notes_change("arr", "A", "m1", list({note_delta("n1", kN1, n1_moved, "2")}))}),
       ".arrangements[0].clipsByTrack[0].midiClips[0].notes |= (map(select(.id != \"n1\")) + [" +
           n1_moved + "])"},
      {"move a clip to another track",
       list({clip_change("arr", "midiClips", "m2", "A", "B", kClipM2, kClipM2, "0")}),
       ".arrangements[0].clipsByTrack[0].midiClips |= map(select(.id != \"m2\")) | "
       ".arrangements[0].clipsByTrack[1].midiClips |= [" +
           std::string(kClipM2) + "] + ."},
      {"remove a track, empty the tempo map and loop range",
       list({track_change("C", kTrackC, ""), field_change("tempoMap", given(tempo), kAbsent),
             meta_change("arr", R"(["loopRange"])",
                         R"({"loopRange": {"startBeat": 0, "endBeat": 16, "enabled": true}})",
                         "{}")}),
       "del(.tracks[2]) | .tempoMap = [] | del(.arrangements[0].loopRange)"},
  };
  for (const Case& c : cases) {
    // A fresh mirror for each case, holding the same fixture as the document.
    ProjectMirror mirror = fixture_mirror();
    // batch_of goes from base 0 to revision 1, matching fixture_mirror at revision 0, so the batch
    // must be applied.
    ASSERT_TRUE(std::holds_alternative<MirrorApplied>(mirror.apply_batch(batch_of(c.changes))))
        << c.what;
    const std::string edited = run_jq(c.jq, document);
    // Empty output means jq failed or its pipe could not be opened.
    ASSERT_FALSE(edited.empty()) << c.what;
    project::Project expected = read_project(edited);
    clear_project_plugin_state(expected);
    // Equal checksums stand for the mirror and jq having made the same edit. In the last case, the
    // mirror's absent tempo map must therefore give the same checksum as jq's empty array.
    EXPECT_EQ(persistence::project_checksum(mirror.project().get()),
              persistence::project_checksum(expected))
        << c.what;
  }
  std::filesystem::remove(document);
  std::filesystem::remove(document.string() + ".jq");
}

}  // namespace
}  // namespace korvanel::mirror
