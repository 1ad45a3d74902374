/*
 * Tests how committed audio-clip changes become live player updates. Placement updates carry
 * start, length, signed source offset and the project's bpm and tempo map. Shape updates carry
 * gain, fades, envelope and crossfades. Each scenario commits batches to a fixture mirror, then
 * passes the committed project and the batch's changes to audio_clip_placement_update or
 * audio_clip_shape_updates. The a1 helper builds variants of fixture clip a1 by splicing keys in
 * before its closing brace. CrossfadeCase adds three clips to track C, then rewrites the
 * arrangement's JSON to insert crossfades.
 */
#include "korvanel/mirror/live_clip_updates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "derivation_support.h"

namespace korvanel::mirror {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

// The fixture's audio clip a1 (track C of the active arrangement "arr") with `extra` keys.
std::string a1(std::string_view extra) {
  std::string clip(kClipA1);
  // Drops kClipA1's closing brace so `extra` is appended inside the object; `extra` must therefore
  // begin with a comma.
  clip.pop_back();
  return clip + std::string(extra) + "}";
}

std::string a1_change(std::string_view before, std::string_view after, std::string_view fields,
                      std::string_view arrangement = "arr") {
  // Keeps a1 in lane C at index "0" on both sides; `fields` is the JSON list of keys named as
  // changed.
  return clip_change(arrangement, "audioClips", "a1", "C", "C", before, after, "0", fields);
}

std::vector<protocol::UpdateAudioClipPlacementInput> placements(const ProjectMirror& mirror,
                                                                const ProjectDeltaBatch& batch) {
  std::vector<protocol::UpdateAudioClipPlacementInput> out;
  for (const ProjectDeltaChange& change : batch.changes) {
    // Changes that yield no placement update are skipped, so the vector's size counts the changes
    // that qualified.
    if (auto update = audio_clip_placement_update(mirror.project().get(), change)) {
      out.push_back(std::move(*update));
    }
  }
  return out;
}

// Table of audio_clip_change_is_placement_patchable. An empty field list is patchable. A follow
// warp makes startBeat, sourceOffsetSamples and lengthBeats non-patchable. Gain, fade and envelope
// keys stay patchable under follow. Listing audioFile or warp is never patchable.
TEST(LiveClipUpdates, PatchableKeysAndWarp) {
  project::AudioClipWarp follow;
  follow.mode = project::WarpMode::follow;
  // A default-constructed warp; the table expects it to allow startBeat and name like no warp at
  // all.
  project::AudioClipWarp off;
  struct Case {
    std::optional<project::AudioClipWarp> warp;
    Strings fields;
    bool patchable;
  } cases[] = {
      {std::nullopt, {}, true},
      {follow, {}, true},
      {std::nullopt, {"startBeat"}, true},
      {off, {"startBeat", "name"}, true},
      {follow, {"startBeat"}, false},
      {follow, {"sourceOffsetSamples"}, false},
      {follow, {"lengthBeats"}, false},
      {follow, {"gainDb", "fadeInCurve", "gainEnvelope"}, true},
      {std::nullopt, {"fadeInCurve", "audioFile"}, false},
      {std::nullopt, {"warp"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio_clip_change_is_placement_patchable(c.warp, c.fields), c.patchable)
        << (c.warp ? "warp " : "no warp ") << ::testing::PrintToString(c.fields);
  }
}

TEST(LiveClipUpdates, PlacementOnlyForUnwarpedOrOffClipsWithTheProjectsTempo) {
  struct Case {
    const char* warp;  // extra keys of the clip, before and after
    const char* fields;
    bool update;
  } cases[] = {
      {"", R"(["startBeat"])", true},
      {R"(, "warp": {"mode": "off"})", R"(["startBeat"])", true},
      {R"(, "warp": {"mode": "follow"})", R"(["startBeat"])", false},
      {"", R"(["gainDb"])", false},
      {"", R"(["startBeat", "audioFile"])", false},
  };
  for (const Case& c : cases) {
    ProjectMirror mirror = fixture_mirror();
    // For warped cases, a first commit gives a1 its warp, so the second commit's before-image
    // matches what the mirror holds.
    if (*c.warp != '\0') commit(mirror, list({a1_change(kClipA1, a1(c.warp), R"(["warp"])")}));
    const ProjectDeltaBatch batch = commit(
        mirror,
        list({a1_change(a1(c.warp), a1(std::string(R"(, "startBeat": 2.0)") + c.warp), c.fields)}));
    const auto found = placements(mirror, batch);
    // Only startBeat on an unwarped or off-warped clip yields an update. A follow warp, a
    // gain-only change, or a listed audioFile yields none.
    ASSERT_EQ(found.size(), c.update ? 1u : 0u) << c.warp << " " << c.fields;
    if (!c.update) continue;
    EXPECT_EQ(found[0].clip_id, "a1");
    EXPECT_EQ(found[0].start_beat, 2.0);
    // Length is not in the change, so it keeps a1's value of 8.0.
    EXPECT_EQ(found[0].length_beats, 8.0);
    EXPECT_EQ(found[0].bpm, 120.0f);
    // bpm and tempo map come from the committed project, not from the change.
    EXPECT_EQ(found[0].tempo_map, mirror.project()->model.tempo_map);
  }
}

TEST(LiveClipUpdates, ANegativeSourceOffsetIsCarriedSigned) {
  ProjectMirror mirror = fixture_mirror();
  const ProjectDeltaBatch batch =
      commit(mirror, list({a1_change(kClipA1, a1(R"(, "sourceOffsetSamples": -480)"),
                                     R"(["sourceOffsetSamples"])")}));
  const auto found = placements(mirror, batch);
  ASSERT_EQ(found.size(), 1u);
  // The offset travels signed: -480 stays -480.
  EXPECT_EQ(found[0].source_offset_samples, -480);
}

TEST(LiveClipUpdates, ChangesOutsideTheActiveArrangementGiveNothing) {
  ProjectMirror mirror = fixture_mirror();
  // field_edit takes its before from the mirror's current value, so this switch of the active
  // arrangement to "alt" is accepted.
  commit(mirror, list({field_edit<ProjectField::active_arrangement_id>(mirror, R"("alt")")}));
  const ProjectDeltaBatch batch =
      commit(mirror, list({a1_change(kClipA1, a1(R"(, "startBeat": 2.0, "gainDb": -1.0)"),
                                     R"(["startBeat", "gainDb"])")}));
  // a1 is edited in "arr", which is no longer active, so neither kind of update is produced.
  EXPECT_TRUE(placements(mirror, batch).empty());
  EXPECT_TRUE(audio_clip_shape_updates(mirror.project().get(), batch.changes).empty());
}

TEST(LiveClipUpdates, ShapeUpdatesCopyTheClipWithThePlayersFields) {
  ProjectMirror mirror = fixture_mirror();
  // Adds gain, fade-in samples, fade-out curve and an envelope, but only gainDb and fadeInSamples
  // are listed below as changed.
  const std::string after = a1(
      R"(, "gainDb": -6.0, "fadeInSamples": 480, "fadeOutCurve": "equalPower", "gainEnvelope": [{"beat": 1.0, "gainDb": -3.0}])");
  const ProjectDeltaBatch batch =
      commit(mirror, list({a1_change(kClipA1, after, R"(["gainDb", "fadeInSamples"])")}));
  const auto updates = audio_clip_shape_updates(mirror.project().get(), batch.changes);
  ASSERT_EQ(updates.size(), 1u);
  // The update copies every player field from the after-image, listed or not: fadeOutCurve and
  // gainEnvelope arrive here too.
  const protocol::UpdateAudioClipShapeInput& u = updates[0];
  EXPECT_EQ(u.clip_id, "a1");
  EXPECT_EQ(u.gain_db, -6.0f);
  EXPECT_EQ(u.fade_in_samples, 480u);
  // The clip has no fadeOutSamples key, so the field stays unset.
  EXPECT_EQ(u.fade_out_samples, std::nullopt);
  EXPECT_EQ(u.fade_out_curve, project::FadeCurve::equal_power);
  ASSERT_TRUE(u.gain_envelope);
  EXPECT_EQ(u.gain_envelope->size(), 1u);
  EXPECT_FALSE(u.crossfade_in_beats);
  EXPECT_FALSE(u.crossfade_out_beats);
  // Placement and tempo context travel with the shape update: start 0.0, length 8.0, bpm 120 and a
  // one-entry tempo map.
  EXPECT_EQ(u.start_beat, 0.0);
  EXPECT_EQ(u.length_beats, 8.0);
  EXPECT_EQ(u.bpm, 120.0f);
  EXPECT_EQ(u.tempo_map.size(), 1u);

  // "audioFile" is not the player's: no update.
  ProjectMirror other = fixture_mirror();
  const ProjectDeltaBatch refused =
      commit(other, list({a1_change(kClipA1, a1(R"(, "fadeInCurve": "linear")"),
                                    R"(["fadeInCurve", "audioFile"])")}));
  // A listed audioFile alone is enough to suppress the update, even with fadeInCurve beside it.
  EXPECT_TRUE(audio_clip_shape_updates(other.project().get(), refused.changes).empty());
}

// Track C of "arr" with clips X, W and Y, then the arrangement edited to hold `crossfades`.
struct CrossfadeCase {
  ProjectMirror mirror = fixture_mirror();
  // Holds the second committed batch, the arrangement replacement the tests derive from.
  ProjectDeltaBatch batch;

  explicit CrossfadeCase(std::string_view crossfades) {
    // Builds a four-beat audio clip at the given start, all sharing one file.
    const auto clip = [](std::string_view id, double start) {
      return R"({"id": ")" + std::string(id) + R"(", "startBeat": )" + std::to_string(start) +
             R"(, "lengthBeats": 4.0, "audioFile": {"source": "project", "path": "x.wav"}})";
    };
    // X spans beats 8–12, W 11–15 and Y 11.5–15.5. They are added to lane C at indices 1–3, after
    // a1 at 0.
    commit(mirror,
           list({clip_change("arr", "audioClips", "X", "", "C", "", clip("X", 8.0), "1"),
                 clip_change("arr", "audioClips", "W", "", "C", "", clip("W", 11.0), "2"),
                 clip_change("arr", "audioClips", "Y", "", "C", "", clip("Y", 11.5), "3")}));
    // Read after the first commit, so the before-image matches the mirror and the replacement is
    // accepted.
    const project::Arrangement& now = mirror.project()->model.arrangements.front();
    const std::string before = daw::json::to_compact(now);
    std::string after = before;
    const std::string lane = R"("trackId":"C")";
    // Splices the crossfade list in right after lane C's trackId. This relies on compact JSON
    // writing "trackId":"C" with no spaces, and on that text occurring in the arrangement.
    after.insert(after.find(lane) + lane.size(),
                 R"(,"audioCrossfades":)" + std::string(crossfades));
    // Only this replacement's changes are examined, so updates come from the crossfades, not from
    // the clip additions.
    batch = commit(mirror, list({arrangement_change("arr", before, after)}));
  }
};

// Three crossfades touch X and Y. xf-1 has zero length, xf-2 is the first with a positive finite
// length, and xf-3 comes later.
TEST(LiveClipUpdates, AnAddedCrossfadeReshapesBothItsClipsSortedAndOnce) {
  CrossfadeCase c(
      R"([{"id": "xf-1", "leftClipId": "Y", "rightClipId": "X", "lengthBeats": 0.0},)"
      R"({"id": "xf-2", "leftClipId": "X", "rightClipId": "Y", "lengthBeats": 1.0, "curve": "equalPower"},)"
      R"({"id": "xf-3", "leftClipId": "X", "rightClipId": "Y", "lengthBeats": 2.0}])");
  const auto updates = audio_clip_shape_updates(c.mirror.project().get(), c.batch.changes);
  // Two updates even though two crossfades name both clips: each clip is reshaped once.
  ASSERT_EQ(updates.size(), 2u);
  // Expected in X, Y order.
  EXPECT_EQ(updates[0].clip_id, "X");
  EXPECT_EQ(updates[1].clip_id, "Y");
  // The first crossfade of a positive finite length decides each side.
  EXPECT_EQ(updates[0].crossfade_out_beats, 1.0);
  EXPECT_EQ(updates[0].crossfade_out_curve, project::FadeCurve::equal_power);
  EXPECT_FALSE(updates[0].crossfade_in_beats);
  // Y is xf-2's right clip, so it gets the matching in side with the same curve.
  EXPECT_EQ(updates[1].crossfade_in_beats, 1.0);
  EXPECT_EQ(updates[1].crossfade_in_curve, project::FadeCurve::equal_power);
  EXPECT_FALSE(updates[1].crossfade_out_beats);
}

TEST(LiveClipUpdates, CrossfadesNamingMissingClipsAreSkipped) {
  CrossfadeCase c(
      R"([{"id": "xf-1", "leftClipId": "W", "rightClipId": "gone", "lengthBeats": 0.5}])");
  // Clip "gone" does not exist: it gets no update, but W still takes the crossfade.
  const auto updates = audio_clip_shape_updates(c.mirror.project().get(), c.batch.changes);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].clip_id, "W");
  // W is the left clip, so the 0.5-beat length lands on its out side.
  EXPECT_EQ(updates[0].crossfade_out_beats, 0.5);
}

}  // namespace
}  // namespace korvanel::mirror
