/*
 * Checks how one ProjectDeltaChange is read, kind by kind. It covers the object form keyed by
 * "type" and, where the kind allows it, the array form with the tag at position 0. It also covers
 * ignored keys and the exact error texts for missing, mistyped and misplaced values. read_change
 * and expect_change_errors, from the shared test support, do the reading and the table checks. The
 * helpers record and read_kind report a problem as a non-fatal failure and return a default value,
 * so the comparison after them still runs. Fixture texts such as kTrack are spliced into patterns
 * at their %s marks with fill.
 */
#include "korvanel/mirror/delta_change.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "mirror_test_support.h"

namespace korvanel::mirror {
namespace {

using testing::expect_change_errors;
using testing::fill;
using testing::kArrangement;
using testing::kAudioClip;
using testing::kAutomationClip;
using testing::kMidiClip;
using testing::kNote;
using testing::kTrack;
using testing::read_change;

template <typename T>
T record(std::string_view text) {
  // Fixtures are read in parsed mode to build the in-memory values that decoded changes are
  // compared against.
  auto value = korvanel::testing::read_in<T>(daw::json::ReadMode::parsed, text);
  if (!value) ADD_FAILURE() << text << ": " << value.error();
  // A default T keeps the test running; the later comparison then fails next to the failure
  // already recorded here.
  return value ? std::move(value).value() : T{};
}

template <typename Kind>
Kind read_kind(const std::string& text) {
  const auto change = read_change(text);
  if (!change) {
    ADD_FAILURE() << text << ": " << change.error();
    return Kind{};
  }
  // A change that reads but is another kind counts as a failure too, since std::get would throw on
  // the wrong alternative.
  if (!std::holds_alternative<Kind>(*change)) {
    ADD_FAILURE() << text << ": another kind";
    return Kind{};
  }
  return std::get<Kind>(*change);
}

TEST(ProjectDeltaChange, TrackChangedInBothForms) {
  // Track "t1" added: no before image, after read from kTrack, no before index, after index 0, and
  // "name" changed.
  const TrackChanged added{"t1", std::nullopt, record<project::Track>(kTrack), std::nullopt,
                           0,    {"name"}};
  // In the array form the positions after the tag are trackId, before, after, beforeIndex,
  // afterIndex and changedFields.
  EXPECT_EQ(read_kind<TrackChanged>(
                fill(R"(["trackChanged", "t1", null, %s, null, 0, ["name"]])", {kTrack})),
            added);
  // The same change in object form with its keys in a different order, "type" not first among
  // them.
  EXPECT_EQ(read_kind<TrackChanged>(fill(R"({"afterIndex": 0, "changedFields": ["name"],
                                             "type": "trackChanged", "after": %s,
                                             "before": null, "trackId": "t1"})",
                                         {kTrack})),
            added);
  // Only the required keys: both images and both indices none; changed names as sent.
  EXPECT_EQ(
      read_kind<TrackChanged>(R"({"type": "trackChanged", "trackId": "t1", "changedFields": []})"),
      (TrackChanged{"t1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}}));
  // Duplicate and unknown field names are accepted, and afterIndex reads the largest 64-bit value.
  EXPECT_EQ(read_kind<TrackChanged>(R"({"type": "trackChanged", "trackId": "t1",
                                        "changedFields": ["mute", "mute", "Whatever"],
                                        "beforeIndex": null, "afterIndex": 18446744073709551615})")
                .after_index,
            std::optional<std::size_t>(18446744073709551615ULL));
  // Keys of other kinds, and unknown keys, are ignored.
  EXPECT_EQ(read_kind<TrackChanged>(R"({"type": "trackChanged", "trackId": "t1", "clipId": 3,
                                        "comment": {"x": [1]}, "changedFields": []})")
                .track_id,
            "t1");
}

TEST(ProjectDeltaChange, TrackChangedErrors) {
  // Each pair is input text and the expected error; the trackId error comes before changedFields
  // because of the declaration order checked at the end of this file.
  expect_change_errors({
      {R"({"type": "trackChanged"})", "missing field `trackId`"},
      {R"({"type": "trackChanged", "trackId": "t1"})", "missing field `changedFields`"},
      {R"({"type": "trackChanged", "trackId": null, "changedFields": []})",
       "invalid type: null, expected a string"},
      {R"({"type": "trackChanged", "trackId": "t1", "changedFields": null})",
       "invalid type: null, expected a sequence"},
      {R"({"type": "trackChanged", "trackId": "t1", "changedFields": [1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type": "trackChanged", "trackId": "t1", "changedFields": [], "beforeIndex": -1})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"type": "trackChanged", "trackId": "t1", "changedFields": [], "afterIndex": 2.5})",
       "invalid type: floating point `2.5`, expected usize"},
      {R"({"type": "trackChanged", "trackId": "t1", "changedFields": [], "afterIndex": 2.0})",
       "invalid type: floating point `2.0`, expected usize"},
      {R"({"type": "trackChanged", "trackId": "t1", "changedFields": [], "after": {"id": "t1"}})",
       "missing field `trackKind`"},
      // The indices may be missing at the end of the array, but "changedFields" stands behind
      // them: always position 5.
      {fill(R"(["trackChanged", "t1", null, %s])", {kTrack}),
       "invalid length 5, expected struct variant ProjectDeltaChange::TrackChanged with 6 "
       "elements"},
      {fill(R"(["trackChanged", "t1", null, %s, 0])", {kTrack}),
       "invalid length 5, expected struct variant ProjectDeltaChange::TrackChanged with 6 "
       "elements"},
      {R"(["trackChanged", "t1"])",
       "invalid length 1, expected struct variant ProjectDeltaChange::TrackChanged with 6 "
       "elements"},
      {R"(["trackChanged", "t1", null, null, null, null, [], 7])",
       "invalid length 7, expected 6 elements in sequence"},
  });
}

// Values that are neither objects nor arrays are refused as the tagged enum; "{}" and "[]" both
// report the missing tag, and tag names are matched with their exact case.
TEST(ProjectDeltaChange, TagErrors) {
  expect_change_errors({
      {"null", "invalid type: null, expected internally tagged enum ProjectDeltaChange"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum ProjectDeltaChange"},
      {"3", "invalid type: integer `3`, expected internally tagged enum ProjectDeltaChange"},
      {R"("trackChanged")",
       R"(invalid type: string "trackChanged", expected internally tagged enum ProjectDeltaChange)"},
      {"{}", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"({"trackId": "t1", "changedFields": []})", "missing field `type`"},
      {R"({"type": "TrackChanged", "trackId": "t1", "changedFields": []})",
       "unknown variant `TrackChanged`, expected one of `projectFieldChanged`, `trackChanged`, "
       "`arrangementChanged`, `arrangementMetaChanged`, `midiClipNotesChanged`, "
       "`arrangementClipChanged`"},
      // A number is never a position here.
      {R"({"type": 1, "trackId": "t1", "changedFields": []})",
       "invalid type: integer `1`, expected variant identifier"},
      {R"([1, "t1", null, null, null, null, []])",
       "invalid type: integer `1`, expected variant identifier"},
      {R"({"type": null})", "invalid type: null, expected variant identifier"},
  });
  // Not even where buffered content would take positions.
  EXPECT_EQ(
      korvanel::testing::read_in<ProjectDeltaChange>(
          daw::json::ReadMode::buffered, R"({"type": 1, "trackId": "t1", "changedFields": []})")
          .error(),
      "invalid type: integer `1`, expected variant identifier");
}

TEST(ProjectDeltaChange, ArrangementChanged) {
  // Both images are read from kArrangement, and "name" is the only changed field.
  const ArrangementChanged replaced{"arr",
                                    record<project::Arrangement>(kArrangement),
                                    record<project::Arrangement>(kArrangement),
                                    {"name"}};
  // Array form: tag, arrangementId, before, after, changedFields.
  EXPECT_EQ(read_kind<ArrangementChanged>(fill(R"(["arrangementChanged", "arr", %s, %s, ["name"]])",
                                               {kArrangement, kArrangement})),
            replaced);
  EXPECT_EQ(read_kind<ArrangementChanged>(fill(R"({"type": "arrangementChanged", "before": %s,
                                                   "after": %s, "arrangementId": "arr",
                                                   "changedFields": ["name"], "comment": 1})",
                                               {kArrangement, kArrangement})),
            replaced);
  // An explicit null "before" and an absent "after" both read as none.
  EXPECT_EQ(read_kind<ArrangementChanged>(
                R"({"type": "arrangementChanged", "arrangementId": "arr", "before": null,
                    "changedFields": []})"),
            (ArrangementChanged{"arr", std::nullopt, std::nullopt, {}}));
  expect_change_errors({
      {R"(["arrangementChanged", "arr"])",
       "invalid length 1, expected struct variant ProjectDeltaChange::ArrangementChanged with 4 "
       "elements"},
      {R"(["arrangementChanged", "arr", null, null])",
       "invalid length 3, expected struct variant ProjectDeltaChange::ArrangementChanged with 4 "
       "elements"},
      {R"({"type": "arrangementChanged", "changedFields": []})", "missing field `arrangementId`"},
      {R"({"type": "arrangementChanged", "arrangementId": "arr"})",
       "missing field `changedFields`"},
      {R"({"type": "arrangementChanged", "arrangementId": "arr", "changedFields": [],
           "after": {"id": "arr", "name": "Main", "kind": "side"}})",
       "unknown variant `side`, expected `main` or `scratch`"},
  });
}

TEST(ProjectDeltaChange, ArrangementMetaChanged) {
  // Only name is set; all other fields of the meta delta keep their defaults.
  ArrangementMetaDelta renamed;
  renamed.name = "New";
  // Changed fields keep the order they are sent in: loopRange first, then name.
  const ArrangementMetaChanged change{
      "arr",
      {ArrangementMetaField::loop_range, ArrangementMetaField::name},
      ArrangementMetaDelta{},
      renamed};
  // An empty array reads as an empty meta delta, and ["New"] sets the name by position.
  EXPECT_EQ(read_kind<ArrangementMetaChanged>(
                R"(["arrangementMetaChanged", "arr", ["loopRange", "name"], [], ["New"]])"),
            change);
  // A changed field may also be given as a map keyed by its name, here {"name": null}; the unknown
  // key "other" inside after is ignored.
  EXPECT_EQ(read_kind<ArrangementMetaChanged>(
                R"({"type": "arrangementMetaChanged", "arrangementId": "arr",
                    "changedFields": ["loopRange", {"name": null}], "before": {},
                    "after": {"name": "New", "other": 1}})"),
            change);
  // Every required key except "before"; the %s slot adds one more key-value pair.
  const std::string complete_but =
      R"({"type": "arrangementMetaChanged", "arrangementId": "arr", "changedFields": ["name"],
          "after": {}, %s})";
  expect_change_errors({
      {fill(complete_but, {R"("before": null)"}),
       "invalid type: null, expected struct ArrangementMetaDelta"},
      {fill(complete_but, {R"("comment": null)"}), "missing field `before`"},
      {fill(complete_but, {R"("before": "name")"}),
       R"(invalid type: string "name", expected struct ArrangementMetaDelta)"},
      {R"({"type": "arrangementMetaChanged", "arrangementId": "arr",
           "changedFields": ["LoopRange"], "before": {}, "after": {}})",
       "unknown variant `LoopRange`, expected one of `name`, `kind`, `loopRange`, `lengthBars`"},
      // Meta field names are names only.
      {R"({"type": "arrangementMetaChanged", "arrangementId": "arr", "changedFields": [0],
           "before": {}, "after": {}})",
       "invalid type: integer `0`, expected string or map"},
      {R"({"type": "arrangementMetaChanged", "arrangementId": "arr", "before": {}, "after": {}})",
       "missing field `changedFields`"},
      {R"(["arrangementMetaChanged", "arr", [], {}])",
       "invalid length 3, expected struct variant ProjectDeltaChange::ArrangementMetaChanged with "
       "4 elements"},
  });
}

TEST(ProjectDeltaChange, MidiClipNotesChanged) {
  // An empty noteChanges list is a valid change of no notes.
  const MidiClipNotesChanged empty{"arr", "t1", "c1", {}};
  EXPECT_EQ(read_kind<MidiClipNotesChanged>(
                R"({"type": "midiClipNotesChanged", "arrangementId": "arr", "trackId": "t1",
                    "clipId": "c1", "noteChanges": []})"),
            empty);
  // Note n1 added: no before index, after index 3, no before image, after read from kNote; the
  // array form of a note delta uses this same order.
  const MidiClipNotesChanged one_added{
      "arr", "t1", "c1", {{"n1", std::nullopt, 3, std::nullopt, record<project::MidiNote>(kNote)}}};
  EXPECT_EQ(
      read_kind<MidiClipNotesChanged>(fill(
          R"(["midiClipNotesChanged", "arr", "t1", "c1", [["n1", null, 3, null, %s]]])", {kNote})),
      one_added);
  expect_change_errors({
      {R"({"type": "midiClipNotesChanged", "arrangementId": "arr", "trackId": "t1",
           "clipId": "c1"})",
       "missing field `noteChanges`"},
      {R"({"type": "midiClipNotesChanged"})", "missing field `arrangementId`"},
      {R"({"type": "midiClipNotesChanged", "arrangementId": "arr", "clipId": "c1",
           "noteChanges": []})",
       "missing field `trackId`"},
      {R"({"type": "midiClipNotesChanged", "arrangementId": "arr", "trackId": "t1",
           "noteChanges": []})",
       "missing field `clipId`"},
      {R"({"type": "midiClipNotesChanged", "arrangementId": "arr", "trackId": "t1",
           "clipId": "c1", "noteChanges": [{"noteId": "n", "after": {"id": "n"}}]})",
       "missing field `pitch`"},
      {R"({"type": "midiClipNotesChanged", "arrangementId": "arr", "trackId": "t1",
           "clipId": "c1", "noteChanges": {}})",
       "invalid type: map, expected a sequence"},
  });
}

TEST(ProjectDeltaChange, ArrangementClipChangedReadsTheClipDeltaFromTheSameObject) {
  // The clip delta's keys (clipKind, before, after) sit in the same object as the change's own
  // keys; extra keys, including the empty key "", are ignored.
  const std::string added = fill(
      R"({"type": "arrangementClipChanged", "arrangementId": "arr", "clipId": "c1",
          "afterTrackId": "t1", "afterIndex": 0, "changedFields": [], "clipKind": "audioClips",
          "after": %s, "comment": "travels to the clip delta", "": [1]})",
      {kAudioClip});
  const auto change = read_kind<ArrangementClipChanged>(added);
  // No before track, after track "t1", no before index, after index 0, no changed fields, and
  // audio images with only an after image.
  EXPECT_EQ(change, (ArrangementClipChanged{
                        "arr",
                        "c1",
                        std::nullopt,
                        "t1",
                        std::nullopt,
                        0,
                        {},
                        AudioClipImages{std::nullopt, record<project::AudioClip>(kAudioClip)}}));

  struct Case {
    std::string text;
    ArrangementClipDelta expected;
  };
  const std::string pattern =
      R"({"type": "arrangementClipChanged", "arrangementId": "arr", "clipId": "c1",
          "changedFields": ["startBeat"], %s})";
  // clipKind may be a name or a position: here 1 reads as audio and 2 as automation, and an absent
  // "before" key reads as none, just like null.
  const Case cases[] = {
      {fill(pattern,
            {fill(R"("clipKind": "midiClips", "before": %s, "after": null)", {kMidiClip})}),
       MidiClipImages{record<project::MidiClip>(kMidiClip), std::nullopt}},
      // A position selects the kind.
      {fill(pattern, {fill(R"("clipKind": 1, "before": null, "after": %s)", {kAudioClip})}),
       AudioClipImages{std::nullopt, record<project::AudioClip>(kAudioClip)}},
      {fill(pattern, {fill(R"("clipKind": 2, "after": %s)", {kAutomationClip})}),
       AutomationClipImages{std::nullopt, record<project::AutomationClip>(kAutomationClip)}},
      // Neither image reads; what it means is for validation.
      {fill(pattern, {R"("clipKind": "automationClips")"}), AutomationClipImages{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_kind<ArrangementClipChanged>(c.text).clip, c.expected) << c.text;
  }
}

TEST(ProjectDeltaChange, ArrangementClipChangedErrors) {
  // All required keys of the change except clipKind, so each case adds its own clipKind and
  // images.
  const std::string own_keys =
      R"("type": "arrangementClipChanged", "arrangementId": "arr", "clipId": "c1",
         "changedFields": [])";
  expect_change_errors({
      {R"(["arrangementClipChanged", "arr", "c1", null, null, null, null, [], "midiClips"])",
       "invalid type: sequence, expected struct variant "
       "ProjectDeltaChange::ArrangementClipChanged"},
      {fill("{%s}", {own_keys}), "missing field `clipKind`"},
      // The change's own required keys come first, in their order, whatever the delta lacks.
      {R"({"type": "arrangementClipChanged", "arrangementId": "arr", "changedFields": []})",
       "missing field `clipId`"},
      {R"({"type": "arrangementClipChanged", "clipId": "c1", "clipKind": "bad"})",
       "missing field `arrangementId`"},
      {R"({"type": "arrangementClipChanged", "arrangementId": "arr", "clipId": "c1",
           "clipKind": "midiClips", "before": {"id": 1}})",
       "missing field `changedFields`"},
      {fill(R"({%s, "clipKind": "MidiClips"})", {own_keys}),
       "unknown variant `MidiClips`, expected one of `midiClips`, `audioClips`, `automationClips`"},
      {fill(R"({%s, "clipKind": 3})", {own_keys}),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {fill(R"({%s, "clipKind": -1})", {own_keys}),
       "invalid type: integer `-1`, expected variant identifier"},
      {fill(R"({%s, "clipKind": null})", {own_keys}),
       "invalid type: null, expected variant identifier"},
      {fill(R"({%s, "clipKind": "midiClips", "after": %s})", {own_keys, kAudioClip}),
       "missing field `notes`"},
      {fill(R"({%s, "clipKind": "midiClips", "after": 1})", {own_keys}),
       "invalid type: integer `1`, expected struct MidiClip"},
      {fill(R"({%s, "beforeIndex": -1, "clipKind": "midiClips"})", {own_keys}),
       "invalid value: integer `-1`, expected usize"},
      {fill(R"({%s, "beforeTrackId": 7, "clipKind": "midiClips"})", {own_keys}),
       "invalid type: integer `7`, expected a string"},
  });
}

// For every kind, the first missing required key as keys are added in declaration order.
TEST(ProjectDeltaChange, RequiredKeysAreReportedInDeclarationOrder) {
  // A key-value pair to append, and the required key expected to be reported missing after it.
  struct Step {
    std::string_view key_and_value;
    std::string_view next_missing;
  };
  struct Kind {
    std::string_view type;
    std::vector<Step> steps;
  };
  // Some first steps add a key that is not required (before, after, beforeTrackId) or nothing at
  // all, to show that such keys do not change which missing key is reported.
  const Kind kinds[] = {
      {"trackChanged", {{R"("before": null)", "trackId"}, {R"("trackId": "t")", "changedFields"}}},
      {"arrangementChanged",
       {{R"("after": null)", "arrangementId"}, {R"("arrangementId": "a")", "changedFields"}}},
      {"arrangementMetaChanged",
       {{"", "arrangementId"},
        {R"("arrangementId": "a")", "changedFields"},
        {R"("changedFields": [])", "before"},
        {R"("before": {})", "after"}}},
      {"midiClipNotesChanged",
       {{"", "arrangementId"},
        {R"("arrangementId": "a")", "trackId"},
        {R"("trackId": "t")", "clipId"},
        {R"("clipId": "c")", "noteChanges"}}},
      {"arrangementClipChanged",
       {{R"("beforeTrackId": "t")", "arrangementId"},
        {R"("arrangementId": "a")", "clipId"},
        {R"("clipId": "c")", "changedFields"},
        {R"("changedFields": [])", "clipKind"}}},
      {"projectFieldChanged", {{"", "field"}, {R"("field": "bpm")", "before"}}},
  };
  for (const Kind& kind : kinds) {
    // The body starts with only the tag, and every step appends to it, so each read sees all keys
    // added so far.
    std::string body = fill(R"("type": "%s")", {kind.type});
    for (const Step& step : kind.steps) {
      // An empty step appends nothing, so the first read of that kind sees only the tag.
      if (!step.key_and_value.empty()) body += fill(", %s", {step.key_and_value});
      const std::string text = "{" + body + "}";
      const auto change = read_change(text);
      ASSERT_FALSE(change) << text;
      EXPECT_EQ(change.error(), fill("missing field `%s`", {step.next_missing})) << text;
    }
  }
}

}  // namespace
}  // namespace korvanel::mirror
