/*
 * Tests upgrade_project_model on a sample project built at a chosen format version. upgrade() runs
 * the model upgrade and gathers what it changed even when it fails, so the case table can check,
 * version by version, the MIDI render-contract versions, gain conversion, bus roles and refusals.
 * Other tests cover a newer format being refused, the format-1 arrangement reset, filling in
 * missing ids, and copy-on-write of shared clip entries.
 */
#include "korvanel/persistence/project_upgrade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daw/core/fader.h"
#include "daw/core/json/io.h"
#include "korvanel/persistence/point_ids.h"
#include "korvanel/project/default_project.h"

namespace korvanel::persistence {
namespace {

using project::Arrangement;
using project::ArrangementClipsForTrack;
using project::AutomationClip;
using project::BusRoleMaster;
using project::BusRoleReturn;
using project::BusTrack;
using project::MidiClip;
using project::Project;
using project::SharedRecord;

// Only a rendered clip gets code. version is the render-contract version, and nullopt leaves it
// unset.
MidiClip midi_clip(std::string id, std::optional<std::uint8_t> version, bool rendered) {
  MidiClip clip;
  clip.id = std::move(id);
  clip.length_beats = 1.0;
  clip.render_contract_version = version;
  if (rendered) clip.code = "notes()";
  return clip;
}

// Point i sits at beat i with the value given. kind names the automation target on track t1.
AutomationClip automation(std::string kind, std::vector<double> values) {
  AutomationClip clip;
  clip.id = "auto-" + kind;
  clip.target.track_id = "t1";
  clip.target.kind = std::move(kind);
  clip.length_beats = 4.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    clip.points.push_back({"pt-" + std::to_string(i), static_cast<double>(i), values[i], {}});
  }
  return clip;
}

// A project of one track, one arrangement of one entry holding MIDI and automation clips, a
// master and two return buses, the second without id and in the master's role.
Project sample(std::uint32_t version) {
  Project p = project::new_default_project();
  p.extras.format_version = version;
  p.extras.id = "p";
  p.model.tracks = {project::new_default_track("t1", "T", "#fff", 0)};
  ArrangementClipsForTrack entry;
  entry.track_id = "t1";
  entry.midi_clips = {SharedRecord<MidiClip>(midi_clip("rendered", std::nullopt, true)),
                      SharedRecord<MidiClip>(midi_clip("plain", std::nullopt, false)),
                      SharedRecord<MidiClip>(midi_clip("seven", 7, true))};
  entry.automation_clips = {automation("gain", {1.0, 0.0}), automation("pan", {1.0})};
  p.model.arrangements.assign(1, Arrangement{});
  p.model.arrangements[0].id = "arr-1";
  p.model.arrangements[0].name = "One";
  p.model.arrangements[0].clips_by_track = {SharedRecord<ArrangementClipsForTrack>(entry)};
  p.model.active_arrangement_id = "arr-1";
  BusTrack first;
  first.id = "r0";
  first.role = BusRoleReturn{0};
  BusTrack second;
  second.role = BusRoleMaster{};
  p.model.return_buses = {first, second};
  // The master bus starts with a return role, so the rule that sets it back to master shows up in
  // master_role_fixed.
  p.model.master_bus.role = BusRoleReturn{3};
  return p;
}

struct Outcome {
  std::string error;
  std::vector<std::optional<std::uint8_t>> versions;  // of the three MIDI clips
  std::vector<double> gain_points;
  double pan_point = 0.0;
  std::string second_return_id;
  bool second_return_is_master = true;
  bool master_role_fixed = false;
};

// The outcome is read even when the upgrade fails, so refused cases still report the clip versions
// as they were left. If out is not null, it receives the upgraded project.
Outcome upgrade(std::uint32_t version, Project* out = nullptr) {
  Project p = sample(version);
  const daw::Status status = upgrade_project_model(p);
  Outcome o;
  if (!status) o.error = status.error();
  const ArrangementClipsForTrack& entry = *p.model.arrangements.at(0).clips_by_track.at(0);
  for (const auto& clip : entry.midi_clips) o.versions.push_back(clip->render_contract_version);
  for (const auto& point : entry.automation_clips.at(0).points) o.gain_points.push_back(point.value);
  o.pan_point = entry.automation_clips.at(1).points.at(0).value;
  o.second_return_id = p.model.return_buses.at(1).id;
  o.second_return_is_master = std::holds_alternative<BusRoleMaster>(p.model.return_buses.at(1).role);
  o.master_role_fixed = std::holds_alternative<BusRoleMaster>(p.model.master_bus.role);
  if (out != nullptr) *out = std::move(p);
  return o;
}

TEST(UpgradeProjectModel, RulesByVersion) {
  // A gain of 1.0 on the fader scale is 60/66. Gain points are converted up to format 4 and kept
  // as they are from format 12; 0.0 stays 0.0 either way.
  const double unity = daw::gain_to_fader(1.0);
  EXPECT_DOUBLE_EQ(unity, 60.0 / 66.0);
  using V = std::vector<std::optional<std::uint8_t>>;
  const std::string refused = "MIDI clip seven has unsupported renderContractVersion 7";
  struct Case {
    std::uint32_t version;
    std::string error;
    V versions;
    std::vector<double> gain;
    bool buses_settled;
  };
  // Up to format 15, a rendered clip with no version gets 1. From 16 it stays unset, and the clip
  // versioned 7 fails the whole upgrade.
  const Case cases[] = {
      {1, "", V{1, std::nullopt, 7}, {unity, 0.0}, true},
      {3, "", V{1, std::nullopt, 7}, {unity, 0.0}, true},
      {4, "", V{1, std::nullopt, 7}, {unity, 0.0}, false},
      {12, "", V{1, std::nullopt, 7}, {1.0, 0.0}, false},
      {15, "", V{1, std::nullopt, 7}, {1.0, 0.0}, false},
      {16, refused, V{std::nullopt, std::nullopt, 7}, {1.0, 0.0}, false},
      {19, refused, V{std::nullopt, std::nullopt, 7}, {1.0, 0.0}, false},
      {20, refused, V{std::nullopt, std::nullopt, 7}, {1.0, 0.0}, false},
  };
  for (const Case& c : cases) {
    const Outcome o = upgrade(c.version);
    EXPECT_EQ(o.error, c.error) << c.version;
    EXPECT_EQ(o.versions, c.versions) << c.version;
    EXPECT_EQ(o.gain_points, c.gain) << c.version;
    // Pan points are never converted, at any version.
    EXPECT_EQ(o.pan_point, 1.0) << c.version;
    // Rule 3 (up to format 3); a version-4 file already had its roles settled.
    if (c.version <= 3) {
      EXPECT_EQ(o.second_return_id, "__return_1__");
      EXPECT_FALSE(o.second_return_is_master);
      EXPECT_TRUE(o.master_role_fixed);
    } else {
      // From format 4 on, the id-less second return keeps its empty id, and the master keeps the
      // role it was given.
      EXPECT_EQ(o.second_return_id, "");
      EXPECT_FALSE(o.master_role_fixed);
    }
  }
}

TEST(UpgradeProjectModel, NewerFormatIsRefusedBeforeAnyChange) {
  Project p = sample(21);
  const Project before = p;
  // v21 is past the supported v20, so the upgrade must fail before it changes anything, and the
  // project must still equal its copy.
  const daw::Status status = upgrade_project_model(p);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "This project was created with a newer version of korvanel (file format v21, this "
            "build supports up to v20). Please update korvanel to open it.");
  EXPECT_EQ(p, before);
}

TEST(UpgradeProjectModel, AnUnversionedSevenStaysBeforeFormat16) {
  Project p;
  upgrade(15, &p);
  // A successful upgrade from format 15 sets the format version to 20, and the clip versioned 7
  // survives.
  EXPECT_EQ(p.extras.format_version, 20u);
  const auto& clips = p.model.arrangements.at(0).clips_by_track.at(0)->midi_clips;
  EXPECT_EQ(clips.at(2)->render_contract_version, 7);
}

TEST(UpgradeProjectModel, FormatOneReplacesArrangementsWithoutAnActiveOne) {
  Project p = sample(1);
  // With no active arrangement named, a format-1 project loses its arrangements. It gets one
  // "Main" arrangement whose only entry is an empty clip list for t1.
  p.model.active_arrangement_id.clear();
  ASSERT_TRUE(upgrade_project_model(p));
  ASSERT_EQ(p.model.arrangements.size(), 1u);
  const Arrangement& main = p.model.arrangements[0];
  EXPECT_EQ(main.id, "arr-main");
  EXPECT_EQ(main.name, "Main");
  EXPECT_EQ(main.kind, project::ArrangementKind::main);
  ASSERT_EQ(main.clips_by_track.size(), 1u);
  ArrangementClipsForTrack empty;
  empty.track_id = "t1";
  EXPECT_EQ(*main.clips_by_track[0], empty);
  EXPECT_EQ(p.model.active_arrangement_id, "arr-main");
  // A format-1 project that names its active arrangement keeps its arrangements.
  Project kept = sample(1);
  ASSERT_TRUE(upgrade_project_model(kept));
  EXPECT_EQ(kept.model.arrangements.at(0).id, "arr-1");
}

TEST(UpgradeProjectModel, MissingIdGetsAVersionFourUuidAndPointsGetIds) {
  Project p = sample(20);
  p.extras.id.clear();
  // Removing clip seven lets the format-20 upgrade succeed.
  p.model.arrangements[0].clips_by_track[0].mutate().midi_clips.pop_back();
  p.model.tempo_map.at(0).id.clear();
  ASSERT_TRUE(upgrade_project_model(p));
  // The new id is 36 characters long with '4' at index 14, the version digit of a UUID in its
  // usual text form.
  ASSERT_EQ(p.extras.id.size(), 36u);
  EXPECT_EQ(p.extras.id[14], '4');
  // A tempo point with no id gets stable_point_id("tempoMap", 0, 0).
  EXPECT_EQ(p.model.tempo_map.at(0).id, stable_point_id("tempoMap", 0, 0));
}

TEST(UpgradeProjectModel, SharedEntriesAreNeverChangedForAnotherHolder) {
  for (const std::uint32_t version : {1u, 4u, 15u}) {
    Project p = sample(version);
    const Project other = p;  // shares every clip-list entry and MIDI clip
    const std::string untouched = daw::json::to_compact(other);
    // The upgrade has to copy each shared entry before changing it. The copy's JSON stays the
    // same, and p ends up holding a record of its own.
    ASSERT_TRUE(upgrade_project_model(p)) << version;
    EXPECT_EQ(daw::json::to_compact(other), untouched) << version;
    EXPECT_NE(p.model.arrangements[0].clips_by_track[0],
              other.model.arrangements[0].clips_by_track[0])
        << version;
    EXPECT_FALSE(p.model.arrangements[0].clips_by_track[0].same_record(
        other.model.arrangements[0].clips_by_track[0]))
        << version;
  }
  // Nothing to change: the entries stay shared.
  Project p = sample(20);
  // Clip seven is removed before the copy is made, so at format 20 the upgrade has nothing to
  // change.
  p.model.arrangements[0].clips_by_track[0].mutate().midi_clips.pop_back();
  const Project other = p;
  ASSERT_TRUE(upgrade_project_model(p));
  EXPECT_TRUE(p.model.arrangements[0].clips_by_track[0].same_record(
      other.model.arrangements[0].clips_by_track[0]));
}

}  // namespace
}  // namespace korvanel::persistence
