/*
 * Tests that AudioClipWarp::normalize drops out-of-range numbers, cleans the marker list and
 * settles the warp mode. It then tests that ProjectModel::normalize_audio_clip_warps applies this
 * to every clip in every arrangement. Each table-driven test builds a warp or a model, normalizes
 * it and compares the result. The model tests also check sharing: clip entries sit in SharedRecord
 * holders, an entry shared with another holder is copied only when it changes, and an entry with a
 * single holder is changed in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "korvanel/project/audio_clip_warp.h"
#include "korvanel/project/project.h"

namespace korvanel::project {
namespace {

// NaN and infinity are the non-finite inputs that every numeric field must refuse.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Markers = std::vector<AudioWarpMarker>;

TEST(AudioClipWarpNormalize, KeepsOnlyNumbersInRange) {
  struct Case {
    const char* name;
    // A pointer to member lets one loop run source_bpm, source_bpm_confidence and
    // marker_beat_offset through the same set, normalize and check steps.
    std::optional<double> AudioClipWarp::*member;
    double value;
    bool kept;
  };
  // The table pins the edges: source_bpm keeps 0.001 and 999 but not 0 or 999.5, confidence keeps
  // both 0 and 1, and the beat offset keeps any finite value, even 1e300 or a negative one.
  const Case cases[] = {
      {"sourceBpm", &AudioClipWarp::source_bpm, 999.0, true},
      {"sourceBpm", &AudioClipWarp::source_bpm, 0.001, true},
      {"sourceBpm", &AudioClipWarp::source_bpm, 999.5, false},
      {"sourceBpm", &AudioClipWarp::source_bpm, 0.0, false},
      {"sourceBpm", &AudioClipWarp::source_bpm, -1.0, false},
      {"sourceBpm", &AudioClipWarp::source_bpm, kNaN, false},
      {"sourceBpm", &AudioClipWarp::source_bpm, kInf, false},
      {"sourceBpmConfidence", &AudioClipWarp::source_bpm_confidence, 0.0, true},
      {"sourceBpmConfidence", &AudioClipWarp::source_bpm_confidence, 1.0, true},
      {"sourceBpmConfidence", &AudioClipWarp::source_bpm_confidence, 0.5, true},
      {"sourceBpmConfidence", &AudioClipWarp::source_bpm_confidence, 1.01, false},
      {"sourceBpmConfidence", &AudioClipWarp::source_bpm_confidence, -0.01, false},
      {"sourceBpmConfidence", &AudioClipWarp::source_bpm_confidence, kNaN, false},
      {"markerBeatOffset", &AudioClipWarp::marker_beat_offset, -3.5, true},
      {"markerBeatOffset", &AudioClipWarp::marker_beat_offset, 1e300, true},
      {"markerBeatOffset", &AudioClipWarp::marker_beat_offset, -kInf, false},
      {"markerBeatOffset", &AudioClipWarp::marker_beat_offset, kNaN, false},
  };
  for (const Case& c : cases) {
    AudioClipWarp warp;
    // The largest frame value shows that normalize leaves the downbeat frame alone rather than
    // clamping it.
    warp.source_downbeat_frame = std::numeric_limits<std::uint64_t>::max();
    warp.*c.member = c.value;
    warp.normalize();
    if (c.kept) {
      EXPECT_EQ(warp.*c.member, c.value) << c.name << " " << c.value;
    } else {
      // A refused value clears the optional; it is not clamped into range.
      EXPECT_FALSE(warp.*c.member) << c.name << " " << c.value;
    }
    // Never touched.
    EXPECT_EQ(warp.source_downbeat_frame, std::numeric_limits<std::uint64_t>::max());
  }
}

TEST(AudioClipWarpNormalize, CleansMarkers) {
  struct Case {
    const char* name;
    Markers given;
    Markers kept;
  };
  // In the fourth case, m at beat 1.0 stays. a at frame 20 falls because 0.5 does not rise past
  // 1.0, and a at frame 30 falls too, since its id was already seen. The fifth case shows that an
  // equal beat also falls, so beats must strictly rise.
  const Case cases[] = {
      {"sorted by frame; equal frames keep their order and the later one falls",
       {{"m1", 100, 2.0}, {"m2", 50, 1.0}, {"m3", 50, 3.0}, {"m4", 200, 4.0}},
       {{"m2", 50, 1.0}, {"m1", 100, 2.0}, {"m4", 200, 4.0}}},
      {"a later duplicate id falls",
       {{"a", 10, 1.0}, {"b", 20, 2.0}, {"a", 30, 3.0}},
       {{"a", 10, 1.0}, {"b", 20, 2.0}}},
      {"the first of an id counts in frame order, not list order",
       {{"a", 30, 3.0}, {"a", 10, 1.0}},
       {{"a", 10, 1.0}}},
      {"an id dropped for its order takes its duplicate with it",
       {{"m", 10, 1.0}, {"a", 20, 0.5}, {"a", 30, 2.0}},
       {{"m", 10, 1.0}}},
      {"falling beats fall, rising ones after them stay",
       {{"a", 10, 1.0}, {"b", 20, 1.0}, {"c", 30, 0.5}, {"d", 40, 2.0}},
       {{"a", 10, 1.0}, {"d", 40, 2.0}}},
      {"empty ids and unusable beats go before sorting and block nothing",
       {{"", 5, 3.0},
        {"neg", 6, -0.5},
        {"nan", 7, kNaN},
        {"inf", 8, kInf},
        {"a", 10, 1.0},
        {"b", 20, 0.0}},
       {{"a", 10, 1.0}}},
      {"beat 0 is usable", {{"a", 0, 0.0}, {"b", 1, 0.25}}, {{"a", 0, 0.0}, {"b", 1, 0.25}}},
      {"an empty list stays empty", {}, {}},
  };
  for (const Case& c : cases) {
    AudioClipWarp warp;
    warp.markers = c.given;
    warp.normalize();
    EXPECT_EQ(warp.markers, c.kept) << c.name;
  }

  // A warp whose marker list was never set keeps it absent; only a present list is cleaned.
  AudioClipWarp without_markers;
  without_markers.normalize();
  EXPECT_FALSE(without_markers.markers);
}

// Markers mode needs at least two markers left after cleaning. Otherwise it falls to follow when
// source_bpm survives and to off when it does not. Follow needs a surviving tempo, and off never
// changes.
TEST(AudioClipWarpNormalize, SettlesTheMode) {
  const Markers one{{"a", 0, 0.0}};
  const Markers two{{"a", 0, 0.0}, {"b", 100, 1.0}};
  // c at frame 200 falls because beat 0.5 does not rise past 1.0, which leaves two markers.
  const Markers two_after_cleaning{{"a", 0, 0.0}, {"b", 100, 1.0}, {"c", 200, 0.5}};
  // The second "a" falls as a duplicate id, which leaves one marker.
  const Markers one_after_cleaning{{"a", 0, 0.0}, {"a", 100, 1.0}};
  struct Case {
    const char* name;
    WarpMode mode;
    std::optional<Markers> markers;
    std::optional<double> source_bpm;
    WarpMode settled;
  };
  const Case cases[] = {
      {"markers with two markers", WarpMode::markers, two, std::nullopt, WarpMode::markers},
      {"two left after cleaning", WarpMode::markers, two_after_cleaning, std::nullopt,
       WarpMode::markers},
      {"one marker and a tempo", WarpMode::markers, one, 120.0, WarpMode::follow},
      {"one marker, no tempo", WarpMode::markers, one, std::nullopt, WarpMode::off},
      {"one marker, tempo cleared", WarpMode::markers, one, 1000.0, WarpMode::off},
      {"one left after cleaning", WarpMode::markers, one_after_cleaning, 90.0, WarpMode::follow},
      {"no markers and a tempo", WarpMode::markers, std::nullopt, 90.0, WarpMode::follow},
      {"empty markers, no tempo", WarpMode::markers, Markers{}, std::nullopt, WarpMode::off},
      {"follow with a tempo", WarpMode::follow, std::nullopt, 90.0, WarpMode::follow},
      {"follow without a tempo", WarpMode::follow, two, std::nullopt, WarpMode::off},
      {"follow, tempo cleared", WarpMode::follow, std::nullopt, kNaN, WarpMode::off},
      {"off stays off", WarpMode::off, two, 90.0, WarpMode::off},
  };
  for (const Case& c : cases) {
    AudioClipWarp warp;
    warp.mode = c.mode;
    warp.markers = c.markers;
    warp.source_bpm = c.source_bpm;
    warp.normalize();
    EXPECT_EQ(warp.mode, c.settled) << c.name;
  }
}

// A warp with every field in range must come back equal, so normalize changes nothing on usable
// input.
TEST(AudioClipWarpNormalize, AUsableWarpStaysAsItIs) {
  AudioClipWarp warp;
  warp.mode = WarpMode::markers;
  warp.source_bpm = 128.0;
  warp.source_bpm_confidence = 0.75;
  warp.source_downbeat_frame = 441;
  warp.markers = Markers{{"a", 0, 0.0}, {"b", 44100, 1.0}};
  warp.marker_beat_offset = -0.25;
  AudioClipWarp normalized = warp;
  normalized.normalize();
  EXPECT_EQ(normalized, warp);
}

// The model step: every warp of every clip of every arrangement.

AudioClip clip_with_warp(std::string id, std::optional<AudioClipWarp> warp) {
  AudioClip clip;
  clip.id = std::move(id);
  clip.length_beats = 4.0;
  clip.warp = std::move(warp);
  return clip;
}

AudioClipWarp follow_warp(double source_bpm) {
  AudioClipWarp warp;
  warp.mode = WarpMode::follow;
  warp.source_bpm = source_bpm;
  return warp;
}

// Wraps the track's clips in a SharedRecord, the holder whose sharing the model tests inspect.
SharedRecord<ArrangementClipsForTrack> entry(std::string track_id, std::vector<AudioClip> clips) {
  ArrangementClipsForTrack value;
  value.track_id = std::move(track_id);
  value.audio_clips = std::move(clips);
  return SharedRecord<ArrangementClipsForTrack>(std::move(value));
}

ProjectModel model_with_warps() {
  ProjectModel model;
  Arrangement main;
  main.id = "arr-main";
  // "bad" (tempo 0) and "huge" (tempo 5000) lose their tempo and so settle to off. "plain" has no
  // warp, and "good" and "fine" are already usable.
  main.clips_by_track = {
      entry("t1", {clip_with_warp("bad", follow_warp(0.0)), clip_with_warp("plain", std::nullopt),
                   clip_with_warp("good", follow_warp(90.0))}),
      entry("t2", {clip_with_warp("fine", follow_warp(120.0))}),
  };
  Arrangement scratch;
  scratch.id = "arr-scratch";
  scratch.clips_by_track = {entry("t1", {clip_with_warp("huge", follow_warp(5000.0))})};
  model.arrangements = {main, scratch};
  return model;
}

// Reaches a clip by arrangement, track entry and clip index, reading the entry through its
// SharedRecord holder.
const AudioClip& clip_at(const ProjectModel& model, std::size_t arrangement, std::size_t entry,
                         std::size_t clip) {
  return model.arrangements[arrangement].clips_by_track[entry]->audio_clips[clip];
}

TEST(ProjectModelNormalizeAudioClipWarps, NormalizesEveryWarp) {
  ProjectModel model = model_with_warps();
  model.normalize_audio_clip_warps();

  // A default-constructed warp is what a follow warp with a refused tempo settles to.
  AudioClipWarp off;
  EXPECT_EQ(clip_at(model, 0, 0, 0).warp, off);
  EXPECT_EQ(clip_at(model, 0, 0, 1).warp, std::nullopt);
  EXPECT_EQ(clip_at(model, 0, 0, 2).warp, follow_warp(90.0));
  EXPECT_EQ(clip_at(model, 0, 1, 0).warp, follow_warp(120.0));
  EXPECT_EQ(clip_at(model, 1, 0, 0).warp, off);
}

TEST(ProjectModelNormalizeAudioClipWarps, OtherHoldersKeepTheirEntries) {
  const ProjectModel original = model_with_warps();
  // The copy shares every entry with original, so normalizing it must not write through to
  // original.
  ProjectModel model = original;
  model.normalize_audio_clip_warps();

  // The holder of the old entries sees the old values.
  EXPECT_EQ(original, model_with_warps());
  EXPECT_EQ(clip_at(original, 0, 0, 0).warp, follow_warp(0.0));
  EXPECT_EQ(clip_at(original, 1, 0, 0).warp, follow_warp(5000.0));
  // Changed entries were copied; an entry with nothing to change is still shared.
  const auto& changed = model.arrangements[0].clips_by_track[0];
  const auto& unchanged = model.arrangements[0].clips_by_track[1];
  // Entry 0 of the main arrangement held "bad", so it was copied, and that copy is held only by
  // model. Entry 1 held only "fine", which needed no change, so both models still hold the same
  // record.
  EXPECT_FALSE(changed.same_record(original.arrangements[0].clips_by_track[0]));
  EXPECT_TRUE(changed.is_unique());
  EXPECT_TRUE(unchanged.same_record(original.arrangements[0].clips_by_track[1]));
}

TEST(ProjectModelNormalizeAudioClipWarps, ChangesAnEntryHeldAloneInPlace) {
  ProjectModel model = model_with_warps();
  // Comparing the address before and after shows that an entry with a single holder is changed
  // without a copy.
  const ArrangementClipsForTrack* before = &model.arrangements[0].clips_by_track[0].get();
  model.normalize_audio_clip_warps();
  EXPECT_EQ(&model.arrangements[0].clips_by_track[0].get(), before);
}

}  // namespace
}  // namespace korvanel::project
