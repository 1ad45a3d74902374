// project.xml and metadata.xml of small projects, byte for byte against golden files, and every
// one of them valid against the public schemas. KORVANEL_WRITE_GOLDEN=1 rewrites the files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>

#include "export_test_support.h"
#include "korvanel/dawproject/project_xml_export.h"
#include "korvanel/dawproject/xml_writer.h"

namespace korvanel::dawproject {
namespace {

using namespace testing;

// Two class ids written in different textual forms, so that both forms pass through the export.
constexpr const char* kClassA = "0123456789ABCDEF0123456789ABCDEF";
constexpr const char* kClassB = "{fedcba98-7654-3210-fedc-ba9876543210}";

// Every slot points at the same VST3 bundle path; only the id, the class id and the optional
// Base64 state differ.
project::TrackPlugin plugin(std::string id, std::string class_id,
                            std::optional<std::string> state = std::nullopt) {
  project::TrackPlugin slot;
  slot.id = std::move(id);
  slot.identifier = daw::plugin::Vst3PluginIdentifier{"/usr/lib/vst3/x.vst3", std::move(class_id)};
  slot.state_base64 = std::move(state);
  return slot;
}

// Fixed colours keep the golden bytes stable across runs.
project::MidiTrack midi_track(std::string id, std::string name) {
  project::MidiTrack track;
  track.id = std::move(id);
  track.name = std::move(name);
  track.color = "#4f8cff";
  return track;
}

project::InstrumentTrack instrument_track(std::string id, std::string name) {
  project::InstrumentTrack track;
  track.id = std::move(id);
  track.name = std::move(name);
  track.color = "#22aa66";
  return track;
}

// Every note gets the same id "n"; only pitch, velocity and timing vary between notes.
project::MidiNote note(double start, double length, std::uint8_t pitch, std::uint8_t velocity) {
  return {"n", pitch, velocity, start, length};
}

project::Project empty_project() {
  project::Project p = base_project("Empty");
  return p;
}

// The name holds '&' and double quotes, so the golden files also cover XML escaping in attributes
// and in the metadata title.
project::Project midi_track_with_clip() {
  project::Project p = base_project("Lead & \"Hook\"");
  p.model.bpm = 99.9f;  // written widened: 99.9000015258789
  p.model.time_signature = {7, 8};
  // One step point and one linear point, so both curve kinds reach the tempo automation.
  p.model.tempo_map = {{"a", 0.0, 99.9, daw::TempoCurve::step},
                       {"b", 8.0, 128.5, daw::TempoCurve::linear}};
  project::MidiTrack track = midi_track("m1", "Lead & \"Hook\"");
  track.pan = 0.1f;
  track.gain_db = -20.0f;
  track.solo = true;
  p.model.tracks.emplace_back(track);
  project::MidiClip clip;
  clip.id = "c1";
  clip.name = "Intro";
  clip.start_beat = 4.0;
  clip.length_beats = 8.0;
  // The starts -0.0 and 1e-7 reach the number formatter, which writes them as "-0" and
  // "0.0000001".
  clip.notes = {note(-0.0, 1.0, 60, 127), note(0.5, 0.25, 64, 64), note(1e-7, 2.0, 67, 1)};
  clip.rendered_notes = std::vector<project::MidiNote>{};  // present but empty: notes are used
  clip.take_lane_id = std::nullopt;
  auto& clips = clips_of(p, "m1");
  clips.midi_clips.emplace_back(clip);
  project::MidiClip take = clip;
  take.id = "take";
  // The same clip with a take lane id, placed in the same track's list as the plain clip.
  take.take_lane_id = "lane-1";
  clips.midi_clips.emplace_back(take);
  // A clip list of a bus gives no lane.
  clips_of(p, "__master__").midi_clips.emplace_back(clip);
  return p;
}

// Extreme values: pan at its lower end, minus infinity gain on the track and plus infinity on the
// master bus, which must still give schema-valid XML.
project::Project instrument_with_processors() {
  project::Project p = base_project("Processors");
  project::InstrumentTrack track = instrument_track("i1", "Keys");
  track.midi_processors = {plugin("p1", kClassA), plugin("p2", kClassB)};
  // Only the second processor has a display name and is bypassed, so the golden file shows both
  // the default and the set form.
  track.midi_processors[1].display_name = "Arp";
  track.midi_processors[1].bypassed = true;
  track.instrument = plugin("inst", kClassA);
  track.instrument->plugin_name = "Synth";
  track.instrument->vendor_name = "Acme & Co";
  track.effects = {plugin("fx", kClassB)};
  track.pan = -1.0f;
  track.gain_db = -std::numeric_limits<float>::infinity();
  p.model.tracks.emplace_back(track);
  p.model.master_bus.gain_db = std::numeric_limits<float>::infinity();
  return p;
}

// Two MIDI tracks and an instrument track whose instrument and one effect carry a state; a
// state that is not Base64 between them is left out with a warning and draws no number:
// track-1..3, device-4, state-5, device-6 (no state), device-7, state-8, master-9, tempo-10.
project::Project ids_with_states() {
  project::Project p = base_project("Ids");
  p.model.tracks.emplace_back(midi_track("m1", "One"));
  p.model.tracks.emplace_back(midi_track("m2", "Two"));
  project::InstrumentTrack track = instrument_track("i1", "Three");
  track.instrument = plugin("inst", kClassA, "AAECAw==");
  // The invalid state sits on the first effect, so its warning appears while fx keeps the state
  // number that follows it.
  track.effects = {plugin("bad", kClassB, "not base64!"), plugin("fx", kClassB, "/w==")};
  // fx carries both a component state and a controller state, yet the expected entries still list
  // a single preset file for it.
  track.effects[1].controller_state_base64 = "Zm9v";
  p.model.tracks.emplace_back(track);
  return p;
}

// Four audio clips on one track: fades, marker warping, tempo-following warping, and a negative
// source offset. The first and last clips share their bytes.
project::Project audio_track_with_warps_and_fades() {
  project::Project p = base_project("Audio");
  project::AudioTrack track;
  track.id = "a1";
  track.name = "Drums";
  track.color = "#ff8800";
  p.model.tracks.emplace_back(track);
  auto& clips = clips_of(p, "a1");

  project::AudioClip faded = audio_clip("faded", "absolute", "C:\\Takes\\Kick 01 (soft).wav");
  faded.name = "Kick";
  // At the 48000 Hz that audio_sources gives this file, 24000 samples are 0.5 s, 4800 are 0.1 s
  // and 12000 are 0.25 s.
  faded.source_offset_samples = 24000;
  faded.fade_in_samples = 4800;
  faded.fade_out_samples = 12000;
  faded.fade_in_curve = project::FadeCurve::equal_power;
  clips.audio_clips.push_back(faded);

  project::AudioClip marked = audio_clip("marked", "project", "loops/loop.wav");
  marked.start_beat = 4.0;
  project::AudioClipWarp markers;
  markers.mode = project::WarpMode::markers;
  markers.marker_beat_offset = 0.5;
  // The loop is given 44100 Hz, so sample 44100 is one second into the file, and that second is
  // pinned to beat 2.
  markers.markers = std::vector<project::AudioWarpMarker>{{"w1", 0, 0.0}, {"w2", 44100, 2.0}};
  marked.warp = markers;
  clips.audio_clips.push_back(marked);

  project::AudioClip follow = audio_clip("follow", "project", "loops/loop.wav");
  follow.start_beat = 8.0;
  // 22050 samples at the loop's 44100 Hz is a 0.5 s offset into the file.
  follow.source_offset_samples = 22050;
  project::AudioClipWarp tempo;
  tempo.mode = project::WarpMode::follow;
  tempo.source_bpm = 60.0;
  follow.warp = tempo;
  clips.audio_clips.push_back(follow);

  // Same bytes under another name: the entry of the first clip is used.
  project::AudioClip early = audio_clip("early", "app", "copies/kick-copy.wav");
  early.start_beat = 12.0;
  // A negative offset is clamped, and the golden case expects the matching warning.
  early.source_offset_samples = -100;
  clips.audio_clips.push_back(early);
  return p;
}

// Keys are the source kind, a colon, then the path, matching each clip's audio_file. The kick and
// its copy share one source, so they have the same hash. The first 16 characters of each hash give
// the entry prefixes the golden case expects.
PortableAudioSources audio_sources() {
  PortableAudioSource kick{"/k.wav", 100, std::string(64, 'a'), 1.5, 48000, 2};
  PortableAudioSource loop{"/l.wav", 200, "0123456789abcdef" + std::string(48, 'b'), 2.0, 44100, 1};
  PortableAudioSources sources;
  sources.emplace("absolute:C:\\Takes\\Kick 01 (soft).wav", kick);
  sources.emplace("project:loops/loop.wav", loop);
  sources.emplace("app:copies/kick-copy.wav", kick);
  return sources;
}

// Besides the golden files, each case lists the warnings it expects and the extra package entries
// in order.
struct GoldenCase {
  const char* name;
  project::Project (*build)();
  std::vector<std::string> warnings;
  std::vector<std::string> entries;
};

// When KORVANEL_WRITE_GOLDEN is set, the file is rewritten before the comparison, so that run
// always passes. Binary mode keeps the bytes exact.
void compare_golden(const std::string& file, const std::string& actual) {
  const fs::path golden = golden_path(file);
  if (std::getenv("KORVANEL_WRITE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary) << actual;
  }
  EXPECT_EQ(actual, ScratchDir::read(golden)) << file;
}

TEST(DawprojectGolden, ProjectAndMetadataXmlByteForByte) {
  const GoldenCase cases[] = {
      {"empty", empty_project, {}, {}},
      {"midi_track", midi_track_with_clip, {}, {}},
      {"instrument_processors", instrument_with_processors, {}, {}},
      {"ids_with_states",
       ids_with_states,
       {"plugin bad state was omitted: invalid base64"},
       {"plugins/state-5.vstpreset", "plugins/state-8.vstpreset"}},
      {"audio_warps_fades",
       audio_track_with_warps_and_fades,
       {"audio clip early negative source offset was clamped"},
       {"audio/aaaaaaaaaaaaaaaa-Kick_01__soft_.wav", "audio/0123456789abcdef-loop.wav"}},
  };
  const PortableAudioSources sources = audio_sources();
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const project::Project p = c.build();
    // One shared source table serves every case; cases without audio clips simply never look it
    // up.
    auto content = write_dawproject_project_xml(p, sources);
    ASSERT_TRUE(content.has_value()) << content.error();
    EXPECT_EQ(content->warnings, c.warnings);
    std::vector<std::string> entries;
    for (const auto& file : content->files)
      entries.push_back(file.entry_name);
    EXPECT_EQ(entries, c.entries);

    // Each XML is checked two ways: byte for byte against its golden file, and for validity
    // against the public schema.
    const std::string project_xml = write_dawproject_xml(content->project).value();
    const std::string metadata_xml = write_dawproject_xml(dawproject_metadata(p)).value();
    compare_golden(std::string(c.name) + ".project.xml", project_xml);
    compare_golden(std::string(c.name) + ".metadata.xml", metadata_xml);
    EXPECT_EQ(schema_errors(project_xml, "Project.xsd"), "");
    EXPECT_EQ(schema_errors(metadata_xml, "MetaData.xsd"), "");
  }
}

// The root carries no trailing newline, and an empty name gives a self-closing Title element
// rather than an empty pair of tags.
TEST(DawprojectGolden, MetadataOfDemoAndOfAnEmptyName) {
  EXPECT_EQ(write_dawproject_xml(dawproject_metadata(base_project("Demo"))).value(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<MetaData>\n"
            "  <Title>Demo</Title>\n</MetaData>");
  EXPECT_EQ(write_dawproject_xml(dawproject_metadata(base_project(""))).value(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<MetaData>\n"
            "  <Title/>\n</MetaData>");
}

// Pre-order, depth-first walk that collects every id attribute plus the path of each State
// element, so both kinds of numbered value land in document order.
void collect_ids(const DawprojectXmlElement& e, std::vector<std::string>& out) {
  if (const std::string* id = e.attribute("id")) out.push_back(*id);
  if (const std::string* path = e.attribute("path"); path && e.name == "State") {
    out.push_back(*path);
  }
  for (const auto& child : e.children)
    collect_ids(child, out);
}

// The numbering of the example: two MIDI tracks and an instrument track whose instrument and
// one effect carry a state.
TEST(DawprojectProjectXml, IdsAreDrawnFromOneCounterInWritingOrder) {
  project::Project p = ids_with_states();
  auto& track = std::get<project::InstrumentTrack>(p.model.tracks[2]);
  // Erasing the effect with the invalid state removes the only warning and the number that
  // followed it, so fx becomes device-6 with state-7.
  track.effects.erase(track.effects.begin());
  const auto content = write_dawproject_project_xml(p, {}).value();
  std::vector<std::string> ids;
  collect_ids(content.project, ids);
  // The tempo element comes first in the document but carries the last number, 9, because numbers
  // follow the order of writing, not of the output.
  EXPECT_EQ(ids, (std::vector<std::string>{"tempo-9", "track-1", "track-2", "track-3", "device-4",
                                           "plugins/state-5.vstpreset", "device-6",
                                           "plugins/state-7.vstpreset", "master-8"}));
  EXPECT_TRUE(content.warnings.empty());
}

TEST(DawprojectProjectXml, DuplicateTrackIdFails) {
  project::Project p = base_project();
  p.model.tracks.emplace_back(midi_track("same", "A"));
  p.model.tracks.emplace_back(midi_track("same", "B"));
  // Two tracks sharing an id fail the whole export, and the error names that id.
  auto content = write_dawproject_project_xml(p, {});
  ASSERT_FALSE(content.has_value());
  EXPECT_EQ(content.error(), "duplicate track id: same");
}

TEST(DawprojectProjectXml, AudioSourceMissingOrBrokenFails) {
  project::Project p = audio_track_with_warps_and_fades();
  // With no sources at all, the error names the first clip's key in source-kind:path form.
  auto missing = write_dawproject_project_xml(p, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "audio source was not resolved for portable export: absolute:C:\\Takes\\Kick 01 "
            "(soft).wav");
  PortableAudioSources sources = audio_sources();
  // A zero sample rate counts as invalid metadata, which is a different error from a missing
  // source.
  sources.find("absolute:C:\\Takes\\Kick 01 (soft).wav")->second.sample_rate = 0;
  auto broken = write_dawproject_project_xml(p, sources);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "invalid audio metadata for: absolute:C:\\Takes\\Kick 01 (soft).wav");
}

TEST(DawprojectProjectXml, FollowWarpWithoutTempoPlaysUnwarped) {
  project::Project p = audio_track_with_warps_and_fades();
  auto& clips = clips_of(p, "a1").audio_clips;
  // Dropping the first two clips leaves the follow clip first; clearing its source tempo leaves a
  // follow warp with nothing to follow.
  clips.erase(clips.begin(), clips.begin() + 2);
  clips.front().warp->source_bpm.reset();
  const auto content = write_dawproject_project_xml(p, audio_sources()).value();
  const std::string xml = write_dawproject_xml(content.project).value();
  EXPECT_EQ(xml.find("<Warps"), std::string::npos);
  EXPECT_EQ(schema_errors(xml, "Project.xsd"), "");
}

}  // namespace
}  // namespace korvanel::dawproject
