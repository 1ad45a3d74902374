/*
 * Tests the strip updates derived for the master bus and the tracks, both from a committed batch's
 * changes and from a whole project snapshot. Batch updates carry only the gain, pan, mute and solo
 * values a change names, and snapshot updates set every value.
 */
#include "korvanel/mirror/strip_updates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "derivation_support.h"

namespace korvanel::mirror {
namespace {

using namespace testing;

// Serializes the current master bus, drops its closing brace and appends after_extra, which begins
// with a comma, so the after image holds the extra keys as its last members.
std::string master_change(const ProjectMirror& mirror, std::string_view after_extra) {
  const std::string before = daw::json::to_compact(mirror.project()->model.master_bus);
  std::string after = before;
  after.pop_back();
  after += std::string(after_extra) + "}";
  return field_change("masterBus", given(before), given(after));
}

TEST(StripUpdates, TheFirstMasterChangeWithBothImagesDecidesWhatIsPushed) {
  // Only gainDb and mute are pushed for the master; a pan change alone yields an empty update
  // rather than none.
  struct Case {
    const char* after;
    std::optional<MasterStripUpdate> expected;
  } cases[] = {
      {R"(,"gainDb":-6.0)", MasterStripUpdate{-6.0f, std::nullopt}},
      {R"(,"mute":true)", MasterStripUpdate{std::nullopt, true}},
      {R"(,"gainDb":3.0,"mute":true)", MasterStripUpdate{3.0f, true}},
      // Only the pan: an update with nothing in it.
      {R"(,"pan":0.5)", MasterStripUpdate{}},
  };
  for (const Case& c : cases) {
    ProjectMirror mirror = fixture_mirror();
    const ProjectDeltaBatch batch = commit(mirror, list({master_change(mirror, c.after)}));
    EXPECT_EQ(batch_master_strip_update(mirror.project().get(), batch.changes), c.expected)
        << c.after;
  }
  // No masterBus change, or one side without a value: no update.
  ProjectMirror mirror = fixture_mirror();
  // A track rename touches no masterBus field, so there is no update.
  const ProjectDeltaBatch renamed = commit(
      mirror, list({track_edit(mirror, "A", R"(["name"])", [](auto& t) { t.name = "Beat"; })}));
  EXPECT_EQ(batch_master_strip_update(mirror.project().get(), renamed.changes), std::nullopt);
  // A field change built in place at that alternative index, with default contents, has no images
  // to compare and yields no update.
  const ProjectDeltaChange absent{std::in_place_type<ProjectFieldChange>, std::in_place_index<18>};
  EXPECT_EQ(batch_master_strip_update(mirror.project().get(), std::span(&absent, 1)), std::nullopt);
}

TEST(StripUpdates, ANanMasterGainOnEitherSideCountsAsChanged) {
  ProjectMirror mirror = fixture_mirror();
  ProjectDeltaBatch batch = commit(mirror, list({master_change(mirror, R"(,"mute":true)")}));
  auto& master = std::get<FieldChange<ProjectField::master_bus>>(
      std::get<ProjectFieldChange>(batch.changes[0]));
  // NaN never equals itself, so the gain counts as changed although both sides hold NaN; the
  // pushed gain is then read from the committed project, not from the change.
  master.before.value->gain_db = std::numeric_limits<float>::quiet_NaN();
  master.after.value->gain_db = std::numeric_limits<float>::quiet_NaN();
  const auto update = batch_master_strip_update(mirror.project().get(), batch.changes);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->gain_db, mirror.project()->model.master_bus.gain_db);
}

TEST(StripUpdates, TracksNamingStripKeysGetExactlyThoseValuesInProjectOrder) {
  ProjectMirror mirror = fixture_mirror();
  const ProjectDeltaBatch batch = commit(
      mirror, list({track_edit(mirror, "C", R"(["mute", "name"])", [](auto& t) { t.mute = true; }),
                    track_edit(mirror, "A", R"(["name"])", [](auto& t) { t.name = "Beat"; }),
                    track_edit(mirror, "B", R"(["gainDb", "pan", "solo"])", [](auto& t) {
                      t.gain_db = -1.0f;
                      t.pan = 0.5f;
                      t.solo = true;
                    })}));
  // A's name-only edit and C's name add nothing: A gets no entry and C only its mute, and entries
  // follow project order, B then C, although C's change came first.
  const std::vector<TrackStripUpdate> expected{
      {"B", -1.0f, 0.5f, std::nullopt, true},
      {"C", std::nullopt, std::nullopt, true, std::nullopt},
  };
  EXPECT_EQ(batch_track_strip_updates(mirror.project().get(), batch.changes), expected);
}

TEST(StripUpdates, ASnapshotSetsEveryValue) {
  const ProjectMirror mirror = fixture_mirror();
  // A snapshot pushes every field, here the fixture's values, including B's gain of -3.5.
  EXPECT_EQ(snapshot_master_strip_update(mirror.project().get()), (MasterStripUpdate{0.0f, false}));
  const std::vector<TrackStripUpdate> expected{
      {"A", 0.0f, 0.0f, false, false},
      {"B", -3.5f, 0.0f, false, false},
      {"C", 0.0f, 0.0f, false, false},
  };
  EXPECT_EQ(snapshot_track_strip_updates(mirror.project().get()), expected);
}

}  // namespace
}  // namespace korvanel::mirror
