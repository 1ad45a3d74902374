#include "korvanel/persistence/point_ids.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korvanel::persistence {
namespace {

using project::Arrangement;
using project::ArrangementClipsForTrack;
using project::AudioClip;
using project::AudioClipGainPoint;
using project::AutomationClip;
using project::AutomationPoint;
using project::Project;
using project::SharedRecord;
using project::TempoPoint;
using project::TimeSignaturePoint;

TEST(StablePointIdTest, KnownIds) {
  struct Case {
    std::string owner;
    std::uint64_t position;
    std::uint32_t attempt;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"tempoMap", 0, 0, "e4a9e0e9-946b-2291-cd35-90d5eb645357"},
      {"tempoMap", 0, 1, "02ce940b-2fe6-f70f-e99b-a9b4fcd07339"},
      {"tempoMap", 1, 0, "29d379e2-c7f5-9b86-4e99-d30829a6dbe2"},
      {"tempoMap", 2, 0, "908af1d5-604e-4d24-6290-07f72da49b48"},
      {"tempoMap", 1, 1, "9cf4366b-3cb1-176a-6a6e-d82b953b79ea"},
      {"timeSignatureMap", 0, 0, "ff3e816c-5c4f-8ac4-625c-5794f1a9ac10"},
      {"tempoMap", std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint32_t>::max(), "93cc6558-cf42-eca9-5090-ab8cbc5cbf49"},
      {"", 0, 0, "4061bec8-fdb7-4946-01e2-5a414a656e36"},
      {"clip-\xC3\xBC", 3, 0, "6baae71f-0ebd-d825-26bc-d8aed622a28a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stable_point_id(c.owner, c.position, c.attempt), c.id)
        << c.owner << " " << c.position << " " << c.attempt;
  }
}

TempoPoint tempo(std::string id, double beat) {
  return TempoPoint{std::move(id), beat, 120.0};
}

std::vector<std::string> tempo_ids(const Project& project) {
  std::vector<std::string> ids;
  for (const TempoPoint& point : project.model.tempo_map)
    ids.push_back(point.id);
  return ids;
}

Project with_tempo_ids(const std::vector<std::string>& ids) {
  Project project;
  double beat = 0.0;
  for (const std::string& id : ids)
    project.model.tempo_map.push_back(tempo(id, beat++));
  return project;
}

std::string tempo_id(std::uint64_t position, std::uint32_t attempt = 0) {
  return stable_point_id("tempoMap", position, attempt);
}

TEST(NormalizePointIdsTest, TempoMapCases) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"unique ids kept", {"a", "b", "c"}, {"a", "b", "c"}},
      {"second duplicate replaced", {"a", "a"}, {"a", tempo_id(1)}},
      {"missing ids filled", {"", "", ""}, {tempo_id(0), tempo_id(1), tempo_id(2)}},
      {"generated id already taken", {tempo_id(1), ""}, {tempo_id(1), tempo_id(1, 1)}},
      // A later id equal to one generated for an earlier point is itself replaced.
      {"later id equals a generated one", {"", tempo_id(0)}, {tempo_id(0), tempo_id(1)}},
      {"empty list", {}, {}},
  };
  for (const Case& c : cases) {
    Project project = with_tempo_ids(c.before);
    normalize_tempo_and_meter_points(project);
    EXPECT_EQ(tempo_ids(project), c.after) << c.name;
  }
}

TEST(NormalizePointIdsTest, OnlyIdsChange) {
  Project project;
  project.model.tempo_map = {TempoPoint{"x", 8.0, 90.0, daw::TempoCurve::linear},
                             TempoPoint{"x", 2.0, 140.0}};
  normalize_tempo_and_meter_points(project);
  const std::vector<TempoPoint> expected = {TempoPoint{"x", 8.0, 90.0, daw::TempoCurve::linear},
                                            TempoPoint{tempo_id(1), 2.0, 140.0}};
  EXPECT_EQ(project.model.tempo_map, expected);
}

TEST(NormalizePointIdsTest, LongListsUseTheSameRules) {
  // Longer lists look ids up differently; the results must not differ.
  std::vector<std::string> before(40, "same");
  before[5] = "";
  before[7] = tempo_id(9);
  Project project = with_tempo_ids(before);
  normalize_tempo_and_meter_points(project);
  const std::vector<std::string> ids = tempo_ids(project);
  EXPECT_EQ(ids[0], "same");
  EXPECT_EQ(ids[5], tempo_id(5));
  EXPECT_EQ(ids[7], tempo_id(9));
  EXPECT_EQ(ids[9], tempo_id(9, 1));
  EXPECT_EQ(ids[39], tempo_id(39));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());

  std::vector<std::string> unique;
  for (int i = 0; i < 40; ++i)
    unique.push_back("p" + std::to_string(i));
  Project untouched = with_tempo_ids(unique);
  normalize_tempo_and_meter_points(untouched);
  EXPECT_EQ(tempo_ids(untouched), unique);
}

TEST(NormalizePointIdsTest, TimeSignatureMapHasItsOwnOwnerAndSet) {
  Project project;
  project.model.tempo_map = {tempo("shared", 0.0)};
  project.model.time_signature_map = {TimeSignaturePoint{"shared", 0, 4, 4},
                                      TimeSignaturePoint{"", 4, 3, 4}};
  normalize_tempo_and_meter_points(project);
  EXPECT_EQ(project.model.tempo_map[0].id, "shared");
  EXPECT_EQ(project.model.time_signature_map[0].id, "shared");
  EXPECT_EQ(project.model.time_signature_map[1].id, stable_point_id("timeSignatureMap", 1, 0));
}

TEST(NormalizePointIdsTest, SameDocumentTwiceGivesSameIds) {
  const Project original = with_tempo_ids({"", "", ""});
  Project first = original;
  Project second = original;
  normalize_tempo_and_meter_points(first);
  normalize_tempo_and_meter_points(second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(tempo_ids(first), (std::vector<std::string>{tempo_id(0), tempo_id(1), tempo_id(2)}));
}

using Envelope = std::vector<AudioClipGainPoint>;

AudioClip audio_clip(std::string id, std::optional<Envelope> envelope) {
  AudioClip clip;
  clip.id = std::move(id);
  clip.gain_envelope = std::move(envelope);
  return clip;
}

AutomationClip automation_clip(std::string id, std::vector<std::string> point_ids) {
  AutomationClip clip;
  clip.id = std::move(id);
  double beat = 0.0;
  for (std::string& point_id : point_ids) {
    clip.points.push_back(AutomationPoint{std::move(point_id), beat++, 0.5, std::nullopt});
  }
  return clip;
}

Project with_entries(std::vector<ArrangementClipsForTrack> entries) {
  Project project;
  Arrangement arrangement;
  arrangement.id = "arr-main";
  for (ArrangementClipsForTrack& entry : entries) {
    arrangement.clips_by_track.emplace_back(std::move(entry));
  }
  project.model.arrangements.push_back(std::move(arrangement));
  return project;
}

TEST(NormalizePointIdsTest, ClipListsUseTheClipIdAsOwner) {
  ArrangementClipsForTrack entry;
  entry.track_id = "t1";
  entry.audio_clips = {audio_clip("audio-1", std::nullopt), audio_clip("audio-2", Envelope{}),
                       audio_clip("audio-3", Envelope{{"g", 0.0, -3.0f}, {"g", 1.0, 0.0f}})};
  entry.automation_clips = {automation_clip("auto-a", {"", ""}), automation_clip("auto-b", {}),
                            automation_clip("auto-c", {"", ""})};
  Project project = with_entries({entry});
  normalize_tempo_and_meter_points(project);

  const ArrangementClipsForTrack& after = *project.model.arrangements[0].clips_by_track[0];
  EXPECT_FALSE(after.audio_clips[0].gain_envelope.has_value());
  EXPECT_EQ(after.audio_clips[1].gain_envelope, Envelope{});
  const auto& envelope = *after.audio_clips[2].gain_envelope;
  EXPECT_EQ(envelope[0].id, "g");
  EXPECT_EQ(envelope[1].id, stable_point_id("audio-3", 1, 0));
  EXPECT_EQ(envelope[1].gain_db, 0.0f);

  const auto& a = after.automation_clips[0].points;
  const auto& c = after.automation_clips[2].points;
  EXPECT_EQ(a[0].id, stable_point_id("auto-a", 0, 0));
  EXPECT_EQ(a[1].id, stable_point_id("auto-a", 1, 0));
  EXPECT_EQ(c[1].id, stable_point_id("auto-c", 1, 0));
  EXPECT_NE(a[1].id, c[1].id);
  EXPECT_TRUE(after.automation_clips[1].points.empty());
}

TEST(NormalizePointIdsTest, OnlyEntriesWithChangedIdsAreCopied) {
  ArrangementClipsForTrack clean;
  clean.track_id = "clean";
  clean.audio_clips = {audio_clip("audio-1", Envelope{{"g1", 0.0, 0.0f}, {"g2", 1.0, 0.0f}})};
  clean.automation_clips = {automation_clip("auto-1", {"p1", "p2"})};
  ArrangementClipsForTrack dirty;
  dirty.track_id = "dirty";
  dirty.automation_clips = {automation_clip("auto-2", {"p1", "p1"})};
  Project project = with_entries({clean, dirty});
  project.model.arrangements.push_back(project.model.arrangements[0]);
  const Project other = project;  // another holder of the same entries

  normalize_tempo_and_meter_points(project);

  for (const Arrangement& arrangement : project.model.arrangements) {
    const auto& entries = arrangement.clips_by_track;
    const auto& other_entries = other.model.arrangements[0].clips_by_track;
    EXPECT_TRUE(entries[0].same_record(other_entries[0]));
    EXPECT_FALSE(entries[1].same_record(other_entries[1]));
    EXPECT_EQ(entries[1]->automation_clips[0].points[1].id, stable_point_id("auto-2", 1, 0));
  }
  EXPECT_EQ(other.model.arrangements[0].clips_by_track[1]->automation_clips[0].points[1].id, "p1");
}

}  // namespace
}  // namespace korvanel::persistence
