/*
 * Tests mirror_mixer_projection, which turns the mirror's project into strips and track routes for
 * fixed numbered return and folder slots. Given no changes it returns the whole projection. Given
 * a batch's changes it returns only the slots and tracks those changes reach, with removed slots
 * listed, or nothing when no change touches routing. Most cases start from mixer_mirror, and
 * PrintTo lets a failure show the projections as text.
 */
#include "korvanel/mirror/mixer_projection.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "derivation_support.h"

namespace korvanel::mirror {

// Failures show the projection as text.
void PrintTo(const MirrorMixerProjection& p, std::ostream* out) {
  // Each send prints as gain@slot, followed by "pre" for a pre-fader send.
  const auto sends = [&](const std::vector<StripSend>& list) {
    *out << " sends[";
    for (const StripSend& s : list)
      *out << " " << s.gain_db << "@" << int(s.return_index) << (s.post_fader ? "" : "pre");
    *out << " ]";
  };
  *out << "removed returns[";
  // Slot indices are cast to int, because uint8_t would otherwise print as characters.
  for (auto i : p.removed_return_indices)
    *out << " " << int(i);
  *out << " ] removed folders[";
  for (auto i : p.removed_folder_indices)
    *out << " " << int(i);
  *out << " ]\n";
  for (const ReturnBusStrip& r : p.return_strips) {
    *out << "return " << int(r.return_index) << " " << r.gain_db << " " << r.pan << " " << r.mute;
    sends(r.sends);
    *out << "\n";
  }
  for (const FolderBusStrip& f : p.folder_strips) {
    *out << "folder " << int(f.folder_index) << " parent "
         << (f.parent_folder_index ? int(*f.parent_folder_index) : -1) << " " << f.gain_db << " "
         << f.pan << " " << f.mute << f.solo;
    sends(f.sends);
    *out << "\n";
  }
  for (const TrackRoute& t : p.track_routes) {
    *out << "route " << t.track_id << " " << t.track_kind << " "
         << (t.folder_index ? int(*t.folder_index) : -1);
    // Unset sends mean the projection leaves the route's sends as they are.
    if (t.sends) {
      sends(*t.sends);
    } else {
      *out << " sends kept";
    }
    *out << "\n";
  }
}

namespace {

using namespace testing;
using Indices = std::vector<std::uint8_t>;
using Sends = std::vector<StripSend>;

// JSON of a folder bus. parentFolderId is written only for a non-empty parent, and `extra` must
// start with a comma because it is appended inside the object.
std::string folder(std::string_view id, std::string_view parent = "", std::string_view extra = "") {
  std::string out = R"({"id": ")" + std::string(id) + R"(", "name": "F", "color": "#555555")";
  if (!parent.empty()) out += R"(, "parentFolderId": ")" + std::string(parent) + "\"";
  return out + std::string(extra) + "}";
}

// JSON of a return-role bus at returnIndex `index`; `extra` follows the same comma rule.
std::string ret(std::string_view id, int index, std::string_view extra = "") {
  return R"({"id": ")" + std::string(id) +
         R"(", "name": "R", "color": "#444444", "role": {"kind": "return", "returnIndex": )" +
         std::to_string(index) + "}" + std::string(extra) + "}";
}

// Folder buses F0 onward, with F1 inside F0 and F3 inside "nope", a folder that never exists.
// `changed_extra` goes only on the folder at `changed_at`, and -1 means none. For example,
// folders(2) gives F0 and F1 inside F0.
std::string folders(int count, std::string_view changed_extra = "", int changed_at = -1) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    const std::string id = "F" + std::to_string(i);
    const std::string_view parent = i == 1 ? "F0" : i == 3 ? "nope" : "";
    out += folder(id, parent, i == changed_at ? changed_extra : "");
  }
  return out + "]";
}

// ret-1 sits at slot 0 with its own gain, pan and mute and a send to ret-3.
const std::string kRet1 = ret(
    "ret-1", 0,
    R"(, "gainDb": -2, "pan": 0.25, "mute": true, "sends": [{"targetBusId": "ret-3", "gainDb": -10}])");
// The master-role bus has no returnIndex, so it takes no return slot.
const std::string kReturns =
    "[" + kRet1 + ", " + ret("ret-3", 3) + ", " + ret("ret-hi", 16) +
    R"(, {"id": "odd", "name": "O", "color": "#000000", "role": {"kind": "master"}}])";

// The fixture with five folder buses (F1 inside F0, F3 inside a missing folder), return buses
// at slots 0, 3 and 16 and a master-role bus among them, and tracks sending and routed: A
// sends to ret-1, F0, ret-3 (pre-fader) and ret-hi and sits in F2; B's output is ret-1 while
// it sits in F1; C's output is F4.
ProjectMirror mixer_mirror(ProjectDeltaBatch* setup = nullptr) {
  ProjectMirror mirror = fixture_mirror();
  // The whole setup is one batch applied through commit, so the expected strips and routes below
  // are what this single batch produces.
  ProjectDeltaBatch batch =
      commit(mirror, list({field_edit<ProjectField::folder_buses>(mirror, folders(5)),
                           field_edit<ProjectField::return_buses>(mirror, kReturns),
                           track_edit(mirror, "A", R"(["sends", "folderBusId"])",
                                      [](auto& t) {
                                        t.folder_bus_id = "F2";
                                        t.sends = {{"ret-1", -6, true},
                                                   {"F0", -1, true},
                                                   {"ret-3", -3, false},
                                                   {"ret-hi", 0, true}};
                                      }),
                           track_edit(mirror, "B", R"(["outputBusId", "folderBusId"])",
                                      [](auto& t) {
                                        t.output_bus_id = "ret-1";
                                        t.folder_bus_id = "F1";
                                      }),
                           track_edit(mirror, "C", R"(["outputBusId"])",
                                      [](auto& t) { t.output_bus_id = "F4"; })}));
  // The caller gets the batch so it can project that batch's own changes.
  if (setup != nullptr) *setup = std::move(batch);
  return mirror;
}

// Slot 0 with gain -2, pan 0.25, muted, and one post-fader send of -10 to slot 3, which is ret-3's
// slot.
const ReturnBusStrip kRet1Strip{0, -2, 0.25f, true, {{-10, 3, true}}};
const ReturnBusStrip kRet3Strip{3, 0, 0, false, {}};
// A folder strip with default gain, pan, mute and solo. F1 gets parent 0, while F3's missing
// parent leaves it with none.
FolderBusStrip folder_strip(std::uint8_t index, std::optional<std::uint8_t> parent = std::nullopt) {
  return {index, parent, 0, 0, false, false, {}};
}
// The send to ret-hi is dropped: a return bus past the slots has no node to send to.
const TrackRoute kRouteA{"A", "midi", 2, Sends{{-6, 0, true}, {-3, 3, false}}};
// B's output is ret-1, so its folder F1 gives it no folder index.
const TrackRoute kRouteB{"B", "instrument", std::nullopt, Sends{}};
// C's output is F4, so its folder index is 4.
const TrackRoute kRouteC{"C", "audio", 4, Sends{}};

// No removals in a snapshot. Return strips exist only for slots 0 and 3: ret-hi is past the slots
// and the master-role bus has none.
const MirrorMixerProjection kEverything{
    {},
    {},
    {kRet1Strip, kRet3Strip},
    {folder_strip(0), folder_strip(1, 0), folder_strip(2), folder_strip(3), folder_strip(4)},
    {kRouteA, kRouteB, kRouteC}};

TEST(MirrorMixerProjection, SnapshotCoversEverything) {
  ProjectDeltaBatch setup;
  const ProjectMirror mirror = mixer_mirror(&setup);
  EXPECT_EQ(mirror_mixer_projection(mirror, std::nullopt), kEverything);
  // The batch that built it touched every slot and track: the same strips, but the sends of B
  // and C, whose edits did not name them, are left as they are.
  MirrorMixerProjection built = kEverything;
  // Routes keep the track order A, B, C, so indices 1 and 2 are B and C.
  built.track_routes[1].sends.reset();
  built.track_routes[2].sends.reset();
  EXPECT_EQ(mirror_mixer_projection(mirror, setup.changes), built);
  // A snapshot of the plain fixture: its one return bus and three tracks, no folders.
  const ProjectMirror plain = fixture_mirror();
  // The plain fixture's one return bus sits at slot 0 with default levels.
  EXPECT_EQ(mirror_mixer_projection(plain, std::nullopt),
            (MirrorMixerProjection{{},
                                   {},
                                   {{0, 0, 0, false, {}}},
                                   {},
                                   {{"A", "midi", std::nullopt, Sends{}},
                                    {"B", "instrument", std::nullopt, Sends{}},
                                    {"C", "audio", std::nullopt, Sends{}}}}));
}

// Each case starts from a fresh mixer_mirror and commits its changes. It then expects either no
// projection, for changes that leave routing alone, or only the strips and routes those changes
// reach.
TEST(MirrorMixerProjection, BatchSelections) {
  using Changes = std::string (*)(const ProjectMirror&);
  struct Case {
    const char* what;
    Changes changes;
    std::optional<MirrorMixerProjection> projection;
  } cases[] = {
      {"bpm only",
       [](const ProjectMirror&) { return list({field_change("bpm", given("120"), given("90"))}); },
       std::nullopt},
      {"gain and mute of a track",
       [](const ProjectMirror& m) { return list({track_fields(m, "A", R"(["gainDb", "mute"])")}); },
       std::nullopt},
      {"master bus",
       [](const ProjectMirror& m) {
         // A master bus edit, like the bpm and track gain edits above, yields no projection.
         return list({field_edit<ProjectField::master_bus>(
             m,
             R"({"id": "__master__", "name": "Master", "color": "#888888", "role": {"kind": "master"}, "gainDb": -1})")});
       },
       std::nullopt},
      {"a track's sends named, images unchanged",
       [](const ProjectMirror& m) { return list({track_fields(m, "A", R"(["sends"])")}); },
       MirrorMixerProjection{{}, {}, {}, {}, {kRouteA}}},
      {"output removed: the folder bus is looked up",
       [](const ProjectMirror& m) {
         // With its output bus gone, B falls back to its folder F1 at slot 1. Its sends stay unset
         // because the edit did not name them.
         return list(
             {track_edit(m, "B", R"(["outputBusId"])", [](auto& t) { t.output_bus_id.reset(); })});
       },
       MirrorMixerProjection{{}, {}, {}, {}, {{"B", "instrument", 1, std::nullopt}}}},
      {"the bus of returnIndex 3 removed",
       [](const ProjectMirror& m) {
         // Dropping ret-3 lists slot 3 as removed. ret-1 and ret-hi are unchanged, so they get no
         // strips.
         return list({field_edit<ProjectField::return_buses>(
             m, "[" + kRet1 + ", " + ret("ret-hi", 16) + "]")});
       },
       MirrorMixerProjection{{3}, {}, {}, {}, {}}},
      {"a return bus's gain",
       [](const ProjectMirror& m) {
         // Only the bus whose fields changed gets a strip.
         return list({field_edit<ProjectField::return_buses>(
             m, "[" + kRet1 + ", " + ret("ret-3", 3, R"(, "gainDb": -4)") + ", " +
                    ret("ret-hi", 16) + "]")});
       },
       MirrorMixerProjection{{}, {}, {{3, -4, 0, false, {}}}, {}, {}}},
      {"renumbered from 3 to 5, with a track's sends in the same batch",
       [](const ProjectMirror& m) {
         // Renumbering lists the old slot as removed and gives a strip at the new one. ret-hi also
         // leaves the list here without any slot being listed.
         return list(
             {field_edit<ProjectField::return_buses>(m, "[" + kRet1 + ", " + ret("ret-3", 5) + "]"),
              track_fields(m, "A", R"(["sends"])")});
       },
       // ret-1 is unchanged: its strip is not pushed although its send now reaches slot 5.
       MirrorMixerProjection{{3},
                             {},
                             {{5, 0, 0, false, {}}},
                             {},
                             {{"A", "midi", 2, Sends{{-6, 0, true}, {-3, 5, false}}}}}},
      {"one id on two return buses: the later slot serves sends",
       [](const ProjectMirror& m) {
         // Both slots get strips, and A's send to ret-3 resolves to slot 7.
         return list({field_edit<ProjectField::return_buses>(
                          m, "[" + kRet1 + ", " + ret("ret-3", 6) + ", " + ret("ret-3", 7) + "]"),
                      track_fields(m, "A", R"(["sends"])")});
       },
       MirrorMixerProjection{{3},
                             {},
                             {{6, 0, 0, false, {}}, {7, 0, 0, false, {}}},
                             {},
                             {{"A", "midi", 2, Sends{{-6, 0, true}, {-3, 7, false}}}}}},
      {"folders from 5 to 3",
       [](const ProjectMirror& m) {
         // Going from five folders to three lists slots 3 and 4 as removed.
         return list({field_edit<ProjectField::folder_buses>(m, folders(3))});
       },
       MirrorMixerProjection{{}, {3, 4}, {}, {}, {}}},
      {"one folder's gain",
       [](const ProjectMirror& m) {
         // Only F1 changes, giving one strip: slot 1, parent 0, gain -9, soloed.
         return list({field_edit<ProjectField::folder_buses>(
             m, folders(5, R"(, "gainDb": -9, "solo": true)", 1))});
       },
       MirrorMixerProjection{{}, {}, {}, {{1, 0, -9, 0, false, true, {}}}, {}}},
  };
  for (const Case& c : cases) {
    ProjectMirror mirror = mixer_mirror();
    const std::string changes = c.changes(mirror);
    const ProjectDeltaBatch batch = commit(mirror, changes);
    EXPECT_EQ(mirror_mixer_projection(mirror, batch.changes), c.projection) << c.what;
  }
}

TEST(MirrorMixerProjection, OnlyTheFirstSixteenFolderBusesHaveSlots) {
  ProjectMirror mirror = mixer_mirror();
  std::vector<FolderBusStrip> added;
  // The expected strips are for slots 5 to 15: the folders that are new and still have a slot.
  for (std::uint8_t i = 5; i < 16; ++i)
    added.push_back(folder_strip(i));
  // Growing to 20 touches positions 5 to 15; 16 to 19 have no slot.
  ProjectDeltaBatch batch =
      commit(mirror, list({field_edit<ProjectField::folder_buses>(mirror, folders(20))}));
  EXPECT_EQ(mirror_mixer_projection(mirror, batch.changes),
            (MirrorMixerProjection{{}, {}, {}, added, {}}));

  // An edit past the slots touches nothing; a track in folder 17 has no folder slot.
  batch = commit(
      mirror,
      list({field_edit<ProjectField::folder_buses>(mirror, folders(20, R"(, "mute": true)", 17)),
            track_edit(mirror, "C", R"(["outputBusId"])",
                       [](auto& t) { t.output_bus_id = "F17"; })}));
  // F17 is past the slots, so its mute edit gives no strip and C, now routed to it, gets no folder
  // index. C's sends stay unset because the edit named only outputBusId.
  EXPECT_EQ(mirror_mixer_projection(mirror, batch.changes),
            (MirrorMixerProjection{{}, {}, {}, {}, {{"C", "audio", std::nullopt, std::nullopt}}}));

  // Shrinking from 20 to 2 removes the slots from 2 to 15 only.
  batch = commit(mirror, list({field_edit<ProjectField::folder_buses>(mirror, folders(2))}));
  EXPECT_EQ(
      mirror_mixer_projection(mirror, batch.changes),
      (MirrorMixerProjection{{}, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {}, {}, {}}));
}

TEST(MirrorMixerProjection, AReturnBusPastTheSlotsGetsNoStrip) {
  ProjectMirror mirror = mixer_mirror();
  const ProjectDeltaBatch batch = commit(
      mirror,
      list({field_edit<ProjectField::return_buses>(
          mirror, "[" + kRet1 + ", " + ret("ret-3", 3) + ", " +
                      ret("ret-hi", 16, R"(, "gainDb": -1)") + ", " + ret("ret-max", 255) + "]")}));
  // The change reaches only ret-hi at 16 and a new ret-max at 255, both past the slots. The
  // projection is therefore present but empty, rather than absent.
  EXPECT_EQ(mirror_mixer_projection(mirror, batch.changes),
            (MirrorMixerProjection{{}, {}, {}, {}, {}}));
  // Removing it resets no slot; a send to it is dropped.
  const ProjectDeltaBatch removal =
      commit(mirror, list({field_edit<ProjectField::return_buses>(
                               mirror, "[" + kRet1 + ", " + ret("ret-3", 3) + "]"),
                           track_fields(mirror, "A", R"(["sends"])")}));
  // A's sends keep slots 0 and 3, as in kRouteA.
  EXPECT_EQ(mirror_mixer_projection(mirror, removal.changes),
            (MirrorMixerProjection{
                {}, {}, {}, {}, {{"A", "midi", 2, Sends{{-6, 0, true}, {-3, 3, false}}}}}));
}

}  // namespace
}  // namespace korvanel::mirror
