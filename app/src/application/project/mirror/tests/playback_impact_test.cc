/*
 * Tests how committed delta changes are classified by playback impact:
 * classify_delta_change_impact classifies one change and batch_playback_impact a whole batch. Each
 * test builds change text with the derivation_support helpers, commits it to a fresh fixture
 * ProjectMirror, and classifies the resulting batch against the project the mirror holds after
 * that commit. The tables cover project fields by tag, track field names, arrangement-bound note
 * and clip changes, return-bus slots and whole arrangement images. Impacts are compared through
 * impact_name, so a failing expectation prints the enumerator's name rather than a number.
 */
#include "korvanel/mirror/playback_impact.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/io.h"
#include "derivation_support.h"

namespace korvanel::mirror {
namespace {

using namespace testing;
using I = PlaybackImpact;

std::string impact_name(PlaybackImpact impact) {
  // Turned into a string so that EXPECT_EQ failures show the impact's name.
  return std::string(daw::json::enum_name(impact));
}

// Both sides of a field change hold what the mirror holds.
template <std::size_t N>
std::string unchanged_field(const project::Project& project) {
  // N comes from an index_sequence over every field, so each enumerator gets one change.
  constexpr auto F = static_cast<ProjectField>(N);
  const auto& value = project_field<F>(project);
  std::string side;
  // An empty optional field is written as kAbsent; any other value is written through given() as
  // compact JSON.
  if constexpr (project_field_row(F).field_class == FieldClass::optional) {
    side = value ? given(daw::json::to_compact(*value)) : kAbsent;
  } else {
    side = given(daw::json::to_compact(value));
  }
  // Before and after are the same, so the table below shows which fields are classified by tag
  // alone and which compare their images. bpm still gives timing, while returnBuses gives none for
  // the same return slots.
  return field_change(project_field_row(F).tag, side, side);
}

template <std::size_t... N>
std::string every_field_unchanged(const project::Project& project, std::index_sequence<N...>) {
  // Builds one list holding one unchanged change per field, in enumerator order.
  return list({unchanged_field<N>(project)...});
}

TEST(PlaybackImpact, EveryProjectFieldByTag) {
  const std::map<std::string, I> expected{
      {"formatVersion", I::none},
      {"id", I::none},
      {"name", I::none},
      {"bpm", I::timing},
      {"lengthBars", I::timing},
      {"timeSignature", I::timing},
      {"tempoMap", I::timing},
      {"timeSignatureMap", I::timing},
      {"chordEvents", I::content},
      {"scale", I::content},
      {"timelineOrder", I::none},
      {"trackGroups", I::none},
      {"folderBuses", I::none},
      {"loadedLibs", I::none},
      {"disabledFactoryLibs", I::none},
      {"notes", I::none},
      {"mixerRouting", I::none},
      {"activeArrangementId", I::graph},
      {"masterBus", I::none},
      {"returnBuses", I::none},  // the same return slots
      {"midiMappings", I::none},
      {"macros", I::none},
      {"quantizeSettings", I::none},
      {"araExtensionBindings", I::none},
  };
  ProjectMirror mirror = fixture_mirror();
  const ProjectDeltaBatch batch =
      commit(mirror, every_field_unchanged(mirror.project().get(),
                                           std::make_index_sequence<kProjectFieldCount>{}));
  // One change per field: a field added without an entry in expected fails here, and the later
  // at() would throw on a missing tag.
  ASSERT_EQ(batch.changes.size(), expected.size());
  for (const ProjectDeltaChange& change : batch.changes) {
    // Every change in this batch was built as a field change, so std::get does not meet another
    // alternative.
    const auto& field = std::get<ProjectFieldChange>(change);
    const std::string tag(project_field_row(project_field_of(field)).tag);
    EXPECT_EQ(impact_name(classify_delta_change_impact(mirror.project().get(), change)),
              impact_name(expected.at(tag)))
        << tag;
  }
  // The unchanged activeArrangementId alone makes the batch graph, since every other entry is
  // none, timing or content.
  EXPECT_EQ(batch_playback_impact(mirror.project().get(), batch.changes), I::graph);
}

TEST(PlaybackImpact, TrackFieldNames) {
  const std::vector<std::pair<std::vector<std::string>, I>> groups{
      {{"pan", "name", "color", "sends", "gainDb", "groupId", "foldMode", "soloSafe", "thumbnail",
        "keyLabels", "takeLanes", "showLabels", "description", "monitorMode", "folderBusId",
        "outputBusId", "scoreRollBasePitch"},
       I::none},
      {{"mute", "solo"}, I::parameter},
      {{"clips", "ccLanes", "audioClips", "chordFollow", "initialProgram", "automationLanes"},
       I::content},
      {{"armed", "midiInput", "midiOutput", "mixerInput", "midiChannel", "automationMode",
        "midiInputChannel"},
       I::routing},
      {{"effects", "trackKind", "instrument", "midiProcessors"}, I::graph},
      // Names the table does not hold: compared byte for byte, case and length included.
      {{"", "Mute", "mute ", "volume", "clip", "soloSafes", "midiInputChanne", "scoreRollBasePitcH",
        "gaindb"},
       I::graph},
  };
  for (const auto& [names, impact] : groups) {
    for (const std::string& name : names) {
      // A fresh mirror for each name keeps the commits from building on one another.
      ProjectMirror mirror = fixture_mirror();
      const ProjectDeltaBatch batch =
          commit(mirror, list({track_fields(mirror, "A", "[\"" + name + "\"]")}));
      EXPECT_EQ(impact_name(classify_delta_change_impact(mirror.project().get(), batch.changes[0])),
                impact_name(impact))
          << '"' << name << '"';
    }
  }
}

TEST(PlaybackImpact, TrackChanges) {
  const std::string kX = R"({"trackKind": "midi", "id": "X", "name": "X", "color": "#000000"})";
  struct Case {
    const char* what;
    std::string changes;  // given the fixture mirror
    I impact;
  };
  // Used only to build change text against the fixture's state; each case commits that text to a
  // fresh mirror.
  ProjectMirror fixture = fixture_mirror();
  // The batch result follows the strongest change: mute (parameter) with armed (routing) gives
  // routing, solo with the unknown "lyrics" gives graph, and bpm (timing) with mute gives timing.
  // An empty name list gives none, a repeated mute stays parameter, and adding or removing a whole
  // track gives graph even when only "name" is listed.
  const Case cases[] = {
      {"pan and gain", list({track_fields(fixture, "A", R"(["pan", "gainDb"])")}), I::none},
      {"mute and armed", list({track_fields(fixture, "A", R"(["mute", "armed"])")}), I::routing},
      {"solo and an unknown name", list({track_fields(fixture, "B", R"(["solo", "lyrics"])")}),
       I::graph},
      {"no names", list({track_fields(fixture, "C", "[]")}), I::none},
      {"repeated names", list({track_fields(fixture, "C", R"(["mute", "mute"])")}), I::parameter},
      {"added, only its name listed", list({track_change("X", "", kX, "", "", R"(["name"])")}),
       I::graph},
      {"removed, no names", list({track_change("C", kTrackC, "")}), I::graph},
      {"bpm and a mute",
       list({field_change("bpm", given("120"), given("90")),
             track_fields(fixture, "A", R"(["mute"])")}),
       I::timing},
  };
  for (const Case& c : cases) {
    ProjectMirror mirror = fixture_mirror();
    const ProjectDeltaBatch batch = commit(mirror, c.changes);
    EXPECT_EQ(impact_name(batch_playback_impact(mirror.project().get(), batch.changes)),
              impact_name(c.impact))
        << c.what;
  }
}

// The fixture with its scratch arrangement "alt" given the clips of "arr".
ProjectMirror mirror_with_clips_in_alt() {
  ProjectMirror mirror = fixture_mirror();
  const project::Project& project = mirror.project().get();
  // Index 1 is "alt" and index 0 is "arr". Copying arr's clips into alt lets the same track and
  // clip ids address notes in both arrangements.
  project::Arrangement alt = project.model.arrangements[1];
  alt.clips_by_track = project.model.arrangements[0].clips_by_track;
  // The copy is committed as an arrangement change, so the mirror holds the altered alt before any
  // test batch.
  commit(mirror,
         list({arrangement_change("alt", daw::json::to_compact(project.model.arrangements[1]),
                                  daw::json::to_compact(alt))}));
  return mirror;
}

// The after image for n1 in louder_n1: n1 at velocity 127.
const std::string kN1Louder =
    R"({"id": "n1", "startBeat": 0.0, "pitch": 36, "velocity": 127, "lengthBeats": 1.0})";

std::string louder_n1(std::string_view arrangement) {
  // A note change on clip m1 of track A in the given arrangement, taking n1 from kN1 to kN1Louder.
  return notes_change(arrangement, "A", "m1", list({note_delta("n1", kN1, kN1Louder)}));
}

TEST(PlaybackImpact, ArrangementBoundChangesAgainstTheActiveArrangementAfterTheBatch) {
  struct Case {
    const char* what;
    std::string changes;
    std::vector<I> impacts;  // per change, in batch order
  } cases[] = {
      {"notes of an inactive arrangement", list({louder_n1("alt")}), {I::none}},
      {"notes of the active arrangement", list({louder_n1("arr")}), {I::content}},
      {"switch to alt and edit its notes and those of arr",
       list(
           {field_change("activeArrangementId", given(R"("arr")"), given(R"("alt")")),
            louder_n1("alt"),
            notes_change(
                "arr", "B", "k1",
                list({note_delta(
                    "k-n1",
                    R"({"id": "k-n1", "startBeat": 0.0, "pitch": 60, "velocity": 100, "lengthBeats": 2.0})",
                    "")}))}),
       {I::graph, I::content, I::none}},
      {"meta of the active arrangement",
       list({meta_change("arr", R"(["name", "lengthBars"])", R"({"name": "Main"})",
                         R"({"name": "Verse", "lengthBars": 8})")}),
       {I::none}},
  };
  for (const Case& c : cases) {
    ProjectMirror mirror = mirror_with_clips_in_alt();
    const ProjectDeltaBatch batch = commit(mirror, c.changes);
    // The batch must keep one change per input change, in order, for the per-index comparison
    // below.
    ASSERT_EQ(batch.changes.size(), c.impacts.size()) << c.what;
    for (std::size_t i = 0; i < c.impacts.size(); ++i) {
      EXPECT_EQ(impact_name(classify_delta_change_impact(mirror.project().get(), batch.changes[i])),
                impact_name(c.impacts[i]))
          << c.what << ", change " << i;
    }
  }
}

TEST(PlaybackImpact, ClipChanges) {
  // m1 holding the three fixture notes, used as both images of the reorder cases.
  const std::string kM1 = R"({"id": "m1", "startBeat": 0.0, "lengthBeats": 4.0, "notes": [)" +
                          std::string(kN1) + ", " + std::string(kN2) + ", " + std::string(kN3) +
                          "]}";
  // m2 moved to beat 8, used as the after image of the in-place edit.
  const std::string kM2Later = R"({"id": "m2", "startBeat": 8.0, "lengthBeats": 4.0, "notes": []})";
  const std::string kAuto =
      R"({"id": "auto-1", "target": {"trackId": "A", "kind": "gain"}, "startBeat": 0.0, "lengthBeats": 4.0, "points": []})";
  const std::string kAutoLonger =
      R"({"id": "auto-1", "target": {"trackId": "A", "kind": "gain"}, "startBeat": 0.0, "lengthBeats": 8.0, "points": []})";
  struct Case {
    const char* what;
    std::string change;
    I impact;
  } cases[] = {
      {"MIDI clip reordered within its track, no fields",
       clip_change("arr", "midiClips", "m1", "A", "A", kM1, kM1, "1"), I::none},
      {"the same naming a field",
       clip_change("arr", "midiClips", "m1", "A", "A", kM1, kM1, "1", R"(["startBeat"])"),
       I::content},
      {"MIDI clip moved to another track",
       clip_change("arr", "midiClips", "m2", "A", "B", kClipM2, kClipM2), I::content},
      {"MIDI clip edited in place",
       clip_change("arr", "midiClips", "m2", "A", "A", kClipM2, kM2Later, "", R"(["startBeat"])"),
       I::content},
      {"MIDI clip removed", clip_change("arr", "midiClips", "m2", "A", "", kClipM2, ""),
       I::content},
      {"MIDI clip in the inactive arrangement",
       clip_change("alt", "midiClips", "m2", "A", "B", kClipM2, kClipM2), I::none},
      {"audio clip moved to another track",
       clip_change("arr", "audioClips", "a1", "C", "A", kClipA1, kClipA1), I::none},
      {"audio clip removed", clip_change("arr", "audioClips", "a1", "C", "", kClipA1, ""), I::none},
      {"automation clip edited",
       clip_change("arr", "automationClips", "auto-1", "A", "A", kAuto, kAutoLonger, "",
                   R"(["lengthBeats"])"),
       I::content},
      {"automation clip reordered within its track",
       clip_change("arr", "automationClips", "auto-1", "A", "A", kAuto, kAuto, "0"), I::none},
  };
  for (const Case& c : cases) {
    ProjectMirror mirror = mirror_with_clips_in_alt();
    const ProjectDeltaBatch batch = commit(mirror, list({c.change}));
    EXPECT_EQ(impact_name(batch_playback_impact(mirror.project().get(), batch.changes)),
              impact_name(c.impact))
        << c.what;
  }
}

TEST(PlaybackImpact, ReturnBusSlots) {
  // Builds a return bus with the given id and role; extra is spliced in before the closing brace,
  // so it must begin with a comma.
  const auto bus = [](std::string_view id, std::string_view role, std::string_view extra = "") {
    return R"({"id": ")" + std::string(id) + R"(", "name": "R", "color": "#444444", "role": )" +
           std::string(role) + std::string(extra) + "}";
  };
  const std::string r0 = R"({"kind": "return", "returnIndex": 0})";
  // ret-1 in return slot 0.
  const std::string kReverb =
      R"({"id": "ret-1", "name": "Reverb", "color": "#444444", "role": {"kind": "return", "returnIndex": 0}})";
  struct Case {
    const char* what;
    std::string before;  // the return buses the mirror holds first
    std::string after;
    I impact;
  } cases[] = {
      {"gain lowered", "[" + kReverb + "]", "[" + bus("ret-1", r0, R"(, "gainDb": -6)") + "]",
       I::none},
      {"renamed, muted, sending", "[" + kReverb + "]",
       "[" +
           bus("ret-1", r0,
               R"(, "mute": true, "sends": [{"targetBusId": "ret-1", "gainDb": -3}])") +
           "]",
       I::none},
      {"another returnIndex", "[" + kReverb + "]",
       "[" + bus("ret-1", R"({"kind": "return", "returnIndex": 2})") + "]", I::content},
      {"another id", "[" + kReverb + "]", "[" + bus("ret-9", r0) + "]", I::content},
      {"a bus added", "[" + kReverb + "]",
       "[" + kReverb + ", " + bus("ret-2", R"({"kind": "return", "returnIndex": 1})") + "]",
       I::content},
      {"a master-role bus added beside", "[" + kReverb + "]",
       "[" + kReverb + ", " + bus("m", R"({"kind": "master"})") + "]", I::none},
      {"the same slots in another order",
       "[" + kReverb + ", " + bus("ret-2", R"({"kind": "return", "returnIndex": 1})") + "]",
       "[" + bus("ret-2", R"({"kind": "return", "returnIndex": 1})") + ", " + kReverb + "]",
       I::none},
      {"every bus removed", "[" + kReverb + "]", "[]", I::content},
  };
  for (const Case& c : cases) {
    ProjectMirror mirror = fixture_mirror();
    // The first commit sets the before buses, so the second commit's before image matches what the
    // mirror then holds.
    commit(mirror, list({field_edit<ProjectField::return_buses>(mirror, c.before)}));
    const ProjectDeltaBatch batch =
        commit(mirror, list({field_edit<ProjectField::return_buses>(mirror, c.after)}));
    EXPECT_EQ(impact_name(batch_playback_impact(mirror.project().get(), batch.changes)),
              impact_name(c.impact))
        << c.what;
  }
  // A before image that is not present stands for no buses.
  ProjectMirror mirror = fixture_mirror();
  // Empties the return buses so that the absent and null before images stand against a mirror with
  // no buses.
  commit(mirror, list({field_edit<ProjectField::return_buses>(mirror, "[]")}));
  for (const std::string& before : {kAbsent, kNull}) {
    // A copy per before image, so both start from the same emptied mirror.
    ProjectMirror copy = mirror;
    const ProjectDeltaBatch batch =
        commit(copy, list({field_change("returnBuses", before, given("[" + kReverb + "]"))}));
    // Absent and null before images both count as no buses, so adding Reverb changes the slots and
    // gives content.
    EXPECT_EQ(batch_playback_impact(copy.project().get(), batch.changes), I::content) << before;
  }
}

TEST(PlaybackImpact, ArrangementImages) {
  const auto crossfade = [](double length) {
    // Crossfade x1 between audio clips a1 and a2 with the given length in beats.
    return project::AudioClipCrossfade{"x1", "a1", "a2", length, {}};
  };
  // The active arrangement with a crossfade on C's entry, then an edit of it by `edit`.
  struct Case {
    const char* what;
    void (*edit)(project::Arrangement&);
    I impact;
  } cases[] = {
      {"only a crossfade's length",
       [](project::Arrangement& a) {
         // Entry 2 is C's, the entry the comment above says carries the crossfade.
         a.clips_by_track[2].mutate().audio_crossfades[0].length_beats = 2;
       },
       I::none},
      {"a crossfade removed",
       [](project::Arrangement& a) { a.clips_by_track[2].mutate().audio_crossfades.clear(); },
       I::none},
      {"a crossfade and the name",
       [](project::Arrangement& a) {
         a.clips_by_track[2].mutate().audio_crossfades.clear();
         a.name = "Verse";
       },
       I::content},
      {"a crossfade and the loop range",
       [](project::Arrangement& a) {
         a.clips_by_track[2].mutate().audio_crossfades.clear();
         a.loop_range.reset();
       },
       I::content},
      {"a crossfade and an entry added",
       [](project::Arrangement& a) {
         a.clips_by_track[2].mutate().audio_crossfades.clear();
         a.clips_by_track.emplace_back(project::ArrangementClipsForTrack{"D", {}, {}, {}, {}});
       },
       I::content},
      {"a crossfade and an audio clip",
       [](project::Arrangement& a) {
         auto& entry = a.clips_by_track[2].mutate();
         entry.audio_crossfades.clear();
         entry.audio_clips[0].start_beat = 1;
       },
       I::content},
      {"no crossfade changed, only the name", [](project::Arrangement& a) { a.name = "Verse"; },
       I::content},
      {"nothing changed", [](project::Arrangement&) {}, I::content},
  };
  for (const Case& c : cases) {
    ProjectMirror mirror = fixture_mirror();
    const project::Arrangement original = mirror.project()->model.arrangements[0];
    project::Arrangement with_fade = original;
    // Adds a crossfade of length 1 to C's entry, and the commit below makes this the mirror's
    // image before the edit.
    with_fade.clips_by_track[2].mutate().audio_crossfades.push_back(crossfade(1));
    commit(mirror, list({arrangement_change("arr", daw::json::to_compact(original),
                                            daw::json::to_compact(with_fade))}));
    project::Arrangement edited = with_fade;
    c.edit(edited);
    const ProjectDeltaBatch batch =
        commit(mirror, list({arrangement_change("arr", daw::json::to_compact(with_fade),
                                                daw::json::to_compact(edited))}));
    // The batch holds one change, so the batch impact is that change's impact.
    EXPECT_EQ(impact_name(batch_playback_impact(mirror.project().get(), batch.changes)),
              impact_name(c.impact))
        << c.what;
    // The check holds exactly in the none cases. "nothing changed" expects content, so
    // arrangement_differs_only_in_crossfades is false for equal images.
    EXPECT_EQ(arrangement_differs_only_in_crossfades(with_fade, edited), c.impact == I::none)
        << c.what;
  }

  // Added or removed: graph for the active arrangement, none for another.
  const std::string kNew = R"({"id": "new", "name": "New", "kind": "scratch", "clipsByTrack": []})";
  ProjectMirror mirror = fixture_mirror();
  const std::string arr = daw::json::to_compact(mirror.project()->model.arrangements[0]);
  const std::string alt = daw::json::to_compact(mirror.project()->model.arrangements[1]);
  // Removes arr (the active one) and alt, and adds a new scratch arrangement, in one batch.
  const ProjectDeltaBatch batch =
      commit(mirror, list({arrangement_change("arr", arr, ""), arrangement_change("alt", alt, ""),
                           arrangement_change("new", "", kNew)}));
  // Removing the active arrangement gives graph; removing alt and adding "new" give none.
  const I impacts[] = {I::graph, I::none, I::none};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(classify_delta_change_impact(mirror.project().get(), batch.changes[i]), impacts[i])
        << i;
  }
}

}  // namespace
}  // namespace korvanel::mirror
