/*
 * Checks the project file records: the time text saved_at_iso makes, and the bytes of the autosave
 * listing, autosave write, mirror checksum, import report and save replies. The autosave listing
 * goes through write_command_reply and is matched against a resolved reply; the other records are
 * written with to_compact. Each reply record is then read back in both read modes from kBothModes
 * and must equal what was written.
 */
#include "korvanel/protocol/project_file_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "daw/core/json/reply.h"
#include "json_read_support.h"
#include "korvanel/project/default_project.h"

namespace korvanel::protocol {
namespace {

using daw::json::CommandReply;
using daw::json::ReadMode;
using daw::json::to_compact;
using korvanel::testing::kBothModes;
using korvanel::testing::read_in;

// Builds the expected resolved reply, moving the text into it.
CommandReply resolved(std::string json) {
  return {CommandReply::Outcome::resolved, std::move(json)};
}

// saved_at_iso writes UTC with an explicit +00:00 offset and no fraction when the sub-second part
// is zero; otherwise it uses 3, 6 or 9 digits, the fewest that hold the value exactly, so 120 ms
// gives .120, 1500 us gives .001500 and 10 ns gives .000000010.
TEST(SavedAtIso, Rfc3339InUtcWithTheShortestExactFraction) {
  using namespace std::chrono;
  const sys_days day = 2026y / December / 14;
  struct Case {
    sys_time<nanoseconds> time;
    const char* text;
  };
  // One second before the epoch lands on the previous day at 23:59:59, so the day is found by
  // rounding down rather than toward zero.
  const Case cases[] = {
      {day + 12h + 5min + 9s, "2026-12-14T12:05:09+00:00"},
      {day + 9s + 120ms, "2026-12-14T00:00:09.120+00:00"},
      {day + 9s + 1ms, "2026-12-14T00:00:09.001+00:00"},
      {day + 9s + 1500us, "2026-12-14T00:00:09.001500+00:00"},
      {day + 23h + 59min + 59s + 999999999ns, "2026-12-14T23:59:59.999999999+00:00"},
      {day + 10ns, "2026-12-14T00:00:00.000000010+00:00"},
      {sys_time<nanoseconds>{}, "1970-01-01T00:00:00+00:00"},
      {sys_days{2000y / February / 29} + 1s, "2000-02-29T00:00:01+00:00"},
      // A file time before the epoch still names its own day.
      {sys_time<nanoseconds>{} - 1s, "1969-12-31T23:59:59+00:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(saved_at_iso(c.time), c.text);
}

TEST(ProjectFileRecords, ReplyBytes) {
  // Fields are written from projectId to generationCount; quotes in a name are escaped, and a zero
  // size and a false flag are still written.
  const std::vector<AutosaveEntry> entries = {
      {"p1", "Song \"A\"", "2026-12-14T12:05:09.120+00:00", 4096, true, 3},
      {"p2", "B", "2026-12-14T12:05:10+00:00", 0, false, 1},
  };
  EXPECT_EQ(daw::json::write_command_reply(daw::Result<std::vector<AutosaveEntry>>(entries)),
            resolved(R"([{"projectId":"p1","projectName":"Song \"A\"",)"
                     R"("savedAtIso":"2026-12-14T12:05:09.120+00:00","fileSizeBytes":4096,)"
                     R"("hasPlugins":true,"generationCount":3},{"projectId":"p2",)"
                     R"("projectName":"B","savedAtIso":"2026-12-14T12:05:10+00:00",)"
                     R"("fileSizeBytes":0,"hasPlugins":false,"generationCount":1}])"));
  // An empty listing resolves to the bare array [].
  EXPECT_EQ(daw::json::write_command_reply(daw::Result<std::vector<AutosaveEntry>>({})),
            resolved("[]"));

  // A revision at the largest 64-bit unsigned value is written in full.
  EXPECT_EQ(to_compact(AutosaveWriteReply{"p1", 18446744073709551615u, "/a/p1.g1-0.autosave"}),
            R"({"projectId":"p1","revision":18446744073709551615,"path":"/a/p1.g1-0.autosave"})");
  EXPECT_EQ(to_compact(MirrorChecksumReply{7, "ab", "ab", true}),
            R"({"revision":7,"mirrorChecksum":"ab","frontendChecksum":"ab","equal":true})");
  // A default import report still writes every key: an empty warnings list and five zero counts.
  EXPECT_EQ(to_compact(DawprojectImportReport{}),
            R"({"warnings":[],"importedTracks":0,"importedMidiClips":0,"importedNotes":0,)"
            R"("importedAudioClips":0,"importedPluginStates":0})");
  EXPECT_EQ(to_compact(DawprojectImportReport{{"skipped \"x\"", "y"}, 1, 2, 3, 4, 5}),
            R"({"warnings":["skipped \"x\"","y"],"importedTracks":1,"importedMidiClips":2,)"
            R"("importedNotes":3,"importedAudioClips":4,"importedPluginStates":5})");
}

TEST(SaveProjectReply, CarriesTheCompactDocument) {
  // new_default_project supplies a full project; only its name is changed.
  SaveProjectReply reply{project::new_default_project()};
  reply.project.model.name = "Saved";
  const std::string written = to_compact(reply);
  // The project sits under "project" as exactly its own compact text, with nothing reformatted.
  EXPECT_EQ(written, R"({"project":)" + to_compact(reply.project) + "}");
  for (const ReadMode mode : kBothModes) {
    EXPECT_EQ(read_in<SaveProjectReply>(mode, written).value(), reply);
  }
}

TEST(ProjectFileRecords, RoundTrips) {
  // Each record, read from its own compact form, must equal the original in both read modes.
  const AutosaveEntry entry{"p", "n", "2026-01-01T00:00:00+00:00", 1, true, 2};
  const AutosaveWriteReply write{"p", 3, "/x"};
  const MirrorChecksumReply compare{1, "a", "b", false};
  const DawprojectImportReport report{{"w"}, 1, 2, 3, 4, 5};
  for (const ReadMode mode : kBothModes) {
    EXPECT_EQ(read_in<AutosaveEntry>(mode, to_compact(entry)).value(), entry);
    EXPECT_EQ(read_in<AutosaveWriteReply>(mode, to_compact(write)).value(), write);
    EXPECT_EQ(read_in<MirrorChecksumReply>(mode, to_compact(compare)).value(), compare);
    EXPECT_EQ(read_in<DawprojectImportReport>(mode, to_compact(report)).value(), report);
  }
}

}  // namespace
}  // namespace korvanel::protocol
