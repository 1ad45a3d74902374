/*
 * Checks the format-upgrade steps that work on a parsed project document: reading the format
 * version, collecting old view state, renaming track kinds and clip lists, moving per-track clips
 * into an arrangement, and warning on malformed ARA archives. Each test parses JSON text with
 * parse_document and runs one step, either changing the tree in place or reading from it. It then
 * compares compact text or a value. The expected strings also fix key order, and any key a step
 * adds comes after the keys already there.
 */
#include "korvanel/persistence/format_upgrades.h"

#include <gtest/gtest.h>

#include <string>

#include "daw/core/json/io.h"
#include "daw/core/log.h"
#include "load_test_support.h"

namespace korvanel::persistence {
namespace {

using protocol::LegacyViewState;
using protocol::TrackView;
using testing::compact;
using testing::parse_document;

// Only an integer literal with no sign, fraction or exponent is taken as written. Every other
// form, a missing key and a non-object root all read as 1.
TEST(DocumentFormatVersion, OnlyAPlainNonNegativeIntegerCounts) {
  // Pairs of document text and expected version. The second row is the top of the std::uint64_t
  // range, which must still be read exactly.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {R"({"formatVersion": 20})", 20},
      {R"({"formatVersion": 18446744073709551615})", 18446744073709551615u},
      {R"({"formatVersion": 0})", 0},
      {R"({"formatVersion": 20.0})", 1},
      {R"({"formatVersion": 2e1})", 1},
      {R"({"formatVersion": "20"})", 1},
      {R"({"formatVersion": -3})", 1},
      {R"({"formatVersion": null})", 1},
      {R"({"name": "x"})", 1},
      {R"([20])", 1},
  };
  // The text is streamed on failure so the failing row is named.
  for (const auto& [text, version] : cases) {
    EXPECT_EQ(document_format_version(parse_document(text).root()), version) << text;
  }
}

// Only well-formed entries carry over. A collapsed flag counts only when it is the boolean true,
// so the string "true" does not count. An id must be a non-empty string, non-object entries such
// as 7 are skipped, and repeated group ids are kept once.
TEST(LegacyViewStateStep, CollectsCollapsedIdsAndTrackViews) {
  const auto document = parse_document(R"({
    "trackGroups": [{"id": "g1", "collapsed": true}, {"id": "g2", "collapsed": "true"},
                    {"id": "g1", "collapsed": true}, {"id": "", "collapsed": true},
                    {"collapsed": true}, 7],
    "folderBuses": [{"id": "f1", "collapsed": true}, {"id": "f2", "collapsed": false}],
    "tracks": [
      {"id": "b", "foldMode": true, "showLabels": false},
      {"id": "a", "scoreRollBasePitch": 127},
      {"id": "B", "showLabels": true, "scoreRollBasePitch": 128},
      {"id": "quiet", "foldMode": false, "showLabels": false, "scoreRollBasePitch": 60},
      {"id": "neg", "scoreRollBasePitch": -1},
      {"id": "float", "scoreRollBasePitch": 48.0},
      {"id": "", "foldMode": true},
      {"foldMode": true},
      {"id": "a", "scoreRollBasePitch": 0}
    ]})");
  const auto state = read_legacy_view_state(document.root());
  ASSERT_TRUE(state.has_value());
  LegacyViewState expected;
  expected.collapsed_track_group_ids = {"g1"};
  expected.collapsed_folder_bus_ids = {"f1"};
  // Trace: "b" keeps only foldMode, because showLabels false is dropped. "B" keeps showLabels true
  // but not pitch 128. "a" ends with pitch 0 because its later entry replaces the earlier 127.
  // Pitch -1, pitch 48.0 and the all-default "quiet" track leave nothing. Keys sort by byte order,
  // so "B" comes before "a".
  expected.track_views = {{"B", TrackView{std::nullopt, true, std::nullopt}},
                          {"a", TrackView{std::nullopt, std::nullopt, 0}},
                          {"b", TrackView{true, std::nullopt, std::nullopt}}};
  EXPECT_EQ(*state, expected);
}

// The result is nullopt rather than an empty state when nothing carries over: an all-default
// track, containers of the wrong JSON type, or a root that is not an object.
TEST(LegacyViewStateStep, NothingToCarryOverIsNoState) {
  for (const char* text :
       {R"({"tracks": [{"id": "t", "foldMode": false, "showLabels": false,
                        "scoreRollBasePitch": 60}]})",
        R"({"trackGroups": {"id": "g", "collapsed": true}, "tracks": 3})", "[1]"}) {
    EXPECT_EQ(read_legacy_view_state(parse_document(text).root()), std::nullopt) << text;
  }
}

// Tracks without trackKind get "midi", while a non-string kind such as 7 stays as it is. Each
// clipsByTrack entry's "clips" key becomes "midiClips", even when empty. Entries or containers of
// the wrong shape (5, "x", an object clipsByTrack) pass through untouched.
TEST(TrackKindsAndClipListsStep, MissingKindsBecomeMidiAndClipsBecomeMidiClips) {
  auto document = parse_document(R"({"tracks": [{"id": "t1"}, {"id": "t2", "trackKind": 7}, 5],
    "arrangements": [{"id": "a", "clipsByTrack": [
      {"trackId": "t1", "clips": [{"id": "c1"}]},
      {"trackId": "t2", "midiClips": [{"id": "m1"}]},
      {"trackId": "t3", "clips": []}, "x"]},
      {"id": "b", "clipsByTrack": {}}]})");
  const std::string before = compact(document.root());
  // Taken before the upgrade so the check below shows the step does not write into values copied
  // from the old tree.
  const daw::json::Value original = document.root();
  upgrade_track_kinds_and_clip_lists(document);
  EXPECT_EQ(compact(document.root()),
            R"({"tracks":[{"id":"t1","trackKind":"midi"},{"id":"t2","trackKind":7},5],)"
            R"("arrangements":[{"id":"a","clipsByTrack":[)"
            R"({"trackId":"t1","midiClips":[{"id":"c1"}]},)"
            R"({"trackId":"t2","midiClips":[{"id":"m1"}]},)"
            R"({"trackId":"t3","midiClips":[]},"x"]},{"id":"b","clipsByTrack":{}}]})");
  // The tree as parsed is still there, unchanged.
  EXPECT_EQ(compact(original), before);
}

// The old list keeps every clip; moved clips follow unless one of the same id is there.
TEST(TrackKindsAndClipListsStep, BothListsAreMergedWithoutLosingClips) {
  // midiClips is the list kept and "clips" is the one moved. The moved c1 is skipped because
  // midiClips already has c1, and the clip with no id is appended because it has no id to compare.
  auto document = parse_document(R"({"arrangements": [{"id": "a", "clipsByTrack": [
      {"trackId": "t1", "clips": [{"id": "c1"}, {"id": "c2"}, {"name": "no id"}],
       "midiClips": [{"id": "c1", "name": "kept"}]}]}]})");
  // Collects what is logged during the step so the skip count can be checked.
  daw::LogCapture log;
  upgrade_track_kinds_and_clip_lists(document);
  EXPECT_EQ(compact(document.root()),
            R"({"arrangements":[{"id":"a","clipsByTrack":[{"trackId":"t1","midiClips":)"
            R"([{"id":"c1","name":"kept"},{"id":"c2"},{"name":"no id"}]}]}]})");
  // The message names the track and counts the moved clips it skipped, here 1.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             R"([project] track "t1": 1 moved clips skipped as duplicates of clips )"
                             R"(already there)"});
}

// One move scenario: a label shown on failure, the document before the step, and its exact compact
// text after it.
struct MoveCase {
  const char* name;
  const char* before;
  const char* after;
};

// Clips leave the tracks and go to a target arrangement. That target is the one named by
// activeArrangementId; failing that, the first one when no active id is set; failing that, a new
// "Main" arrangement whose kind is "scratch" if another arrangement is already main. A track's
// kind picks the list: "audio" gives audioClips, while "instrument" or no kind gives midiClips. A
// moved clip whose id is already in the list is not added.
TEST(TrackClipsIntoArrangementStep, Cases) {
  const MoveCase cases[] = {
      {"no arrangements: a main one with an entry per track",
       R"({"tracks":[{"id":"t1","clips":[{"id":"c1"}]},{"id":"t2"},{"id":"t3","clips":[]}]})",
       R"({"tracks":[{"id":"t1"},{"id":"t2"},{"id":"t3"}],"activeArrangementId":"arr-main",)"
       R"("arrangements":[{"id":"arr-main","name":"Main","kind":"main","clipsByTrack":[)"
       R"({"trackId":"t1","midiClips":[{"id":"c1"}]},{"trackId":"t2"},{"trackId":"t3"}]}]})"},
      {"no clips moved: arrangements untouched, empty clip keys dropped",
       R"({"tracks":[{"id":"t1","clips":[]},{"clips":[{"id":"c"}]}]})",
       R"({"tracks":[{"id":"t1"},{}]})"},
      {"active id kept for the new arrangement",
       R"({"activeArrangementId":"x","arrangements":[{"name":"no id"}],)"
       R"("tracks":[{"id":"t1","trackKind":"audio","clips":[{"id":"a1"}]}]})",
       R"({"activeArrangementId":"x","arrangements":[{"id":"x","name":"Main","kind":"main",)"
       R"("clipsByTrack":[{"trackId":"t1","audioClips":[{"id":"a1"}]}]}],)"
       R"("tracks":[{"id":"t1","trackKind":"audio"}]})"},
      {"no active id: the first arrangement",
       R"({"arrangements":[{"id":"a"},{"id":"b"}],)"
       R"("tracks":[{"id":"t1","trackKind":"instrument","clips":[{"id":"c1"}]}]})",
       R"({"arrangements":[{"id":"a","clipsByTrack":[{"trackId":"t1","midiClips":[{"id":"c1"}]}]},)"
       R"({"id":"b"}],"tracks":[{"id":"t1","trackKind":"instrument"}],"activeArrangementId":"a"})"},
      {"active id names none of them, another is main: a scratch one",
       R"({"activeArrangementId":"gone","arrangements":[{"id":"a","kind":"main",)"
       R"("clipsByTrack":[]}],"tracks":[{"id":"t1","clips":[{"id":"c1"}]}]})",
       R"({"activeArrangementId":"gone","arrangements":[{"id":"a","kind":"main",)"
       R"("clipsByTrack":[]},{"id":"gone","name":"Main","kind":"scratch","clipsByTrack":[)"
       R"({"trackId":"t1","midiClips":[{"id":"c1"}]}]}],"tracks":[{"id":"t1"}]})"},
      {"existing list keeps its clips, moved ones follow",
       R"({"activeArrangementId":"a","arrangements":[{"id":"a","clipsByTrack":[)"
       R"({"trackId":"t1","midiClips":[{"id":"c1"}]}]}],)"
       R"("tracks":[{"id":"t1","clips":[{"id":"c1","v":2},{"id":"c2"}]}]})",
       R"({"activeArrangementId":"a","arrangements":[{"id":"a","clipsByTrack":[)"
       R"({"trackId":"t1","midiClips":[{"id":"c1"},{"id":"c2"}]}]}],"tracks":[{"id":"t1"}]})"},
      {"clipsByTrack that is no list becomes one",
       R"({"activeArrangementId":"a","arrangements":[{"id":"a","clipsByTrack":null}],)"
       R"("tracks":[{"id":"t1","clips":[{"id":"c1"}]}]})",
       R"({"activeArrangementId":"a","arrangements":[{"id":"a","clipsByTrack":[)"
       R"({"trackId":"t1","midiClips":[{"id":"c1"}]}]}],"tracks":[{"id":"t1"}]})"},
  };
  // Each case parses its own document, so no case sees another's changes.
  for (const MoveCase& c : cases) {
    auto document = parse_document(c.before);
    move_track_clips_into_arrangement(document);
    EXPECT_EQ(compact(document.root()), c.after) << c.name;
  }
}

// A binding whose schemaVersion is the number 2 is skipped. A missing version, 1 and the string
// "2" are all checked against the v1 shape. That shape is an object with the seven shared fields
// plus sha256 and byteLength. A null or absent archive gives no warning, and non-object bindings
// are ignored.
TEST(AraArchiveShapeWarnings, OnlyMalformedArchivesOfSchemaOne) {
  // Shared body of a well-formed archive, spliced into several bindings below so only the trailing
  // fields differ.
  const std::string archive =
      R"("factoryId":"f","documentArchiveId":"d","pluginName":"p","manufacturerName":"m",)"
      R"("informationUrl":"u","pluginVersion":"1","dataBase64":"")";
  const auto document = parse_document(
      R"({"araExtensionBindings":[)"
      R"({"id":"ok","documentArchive":{)" + archive + R"(,"sha256":"","byteLength":0}},)"
      R"({"id":"no-sha","documentArchive":{)" + archive + R"(,"byteLength":0}},)"
      R"({"id":"v2","schemaVersion":2,"documentArchive":{"x":1}},)"
      R"({"id":"v1","schemaVersion":1,"documentArchive":"text"},)"
      R"({"id":"odd-version","schemaVersion":"2","documentArchive":[]},)"
      R"({"id":"none","documentArchive":null},{"id":"absent"},)"
      R"({"id":7,"documentArchive":{}},"not a binding"]})");
  // Warnings come back as a JSON array in binding order.
  const auto warnings = ara_archive_shape_warnings(document.root());
  // The last warning is for the binding whose id is 7; a non-string id yields no ownerId key.
  const std::string expected =
      R"([{"code":"invalidAraArchive","scope":"project","ownerId":"no-sha","message":)"
      R"("ARA document archive has an invalid v1 structure; it was preserved opaquely and )"
      R"(runtime restore will be skipped"},)"
      R"({"code":"invalidAraArchive","scope":"project","ownerId":"v1","message":)"
      R"("ARA document archive has an invalid v1 structure; it was preserved opaquely and )"
      R"(runtime restore will be skipped"},)"
      R"({"code":"invalidAraArchive","scope":"project","ownerId":"odd-version","message":)"
      R"("ARA document archive has an invalid v1 structure; it was preserved opaquely and )"
      R"(runtime restore will be skipped"},)"
      R"({"code":"invalidAraArchive","scope":"project","message":)"
      R"("ARA document archive has an invalid v1 structure; it was preserved opaquely and )"
      R"(runtime restore will be skipped"}])";
  EXPECT_EQ(daw::json::to_compact(warnings), expected);
}

}  // namespace
}  // namespace korvanel::persistence
