/*
 * Tests for exporting a whole project as a format 1 MIDI file at 480 ticks per quarter: a
 * conductor track first, then one track per exported MIDI track. ProjectFixture starts from a
 * default project reduced to one empty arrangement at 120 bpm in 4/4, and helpers add tracks,
 * clips, notes and controller lanes. render parses the exported bytes with the library SMF reader,
 * and lines turns one track into "<absolute tick> <event>" strings, so expectations read as event
 * lists. Further cases cover track filtering, clip limits, curve sampling, loop regions, midicsv
 * compatibility, file replacement and the decoding of the JSON options.
 */
#include "korvanel/audio/midi_files/project_midi_export.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "daw/core/json/io.h"
#include "daw/midi/smf_reader.h"
#include "korvanel/project/default_project.h"
#include "run_tool.h"
#include "scratch_dir.h"

namespace korvanel::audio::midi_files {
namespace {

namespace fs = std::filesystem;
using daw::midi::SmfEventKind;
using protocol::MidiExportRegion;
using protocol::MidiExportSource;
using korvanel::testing::run_tool;
using korvanel::testing::ScratchDir;
using Lines = std::vector<std::string>;

// A project with no tracks, one arrangement and the given tempo; tracks and clips are added
// by the test.
struct ProjectFixture {
  project::Project project = project::new_default_project();

  // Clearing both maps leaves only bpm and time_signature to describe the tempo and meter, which
  // is what kPlainConductor expects.
  ProjectFixture() {
    project.model.tracks.clear();
    project.model.bpm = 120.0f;
    project.model.time_signature = {4, 4};
    project.model.tempo_map.clear();
    project.model.time_signature_map.clear();
    project::Arrangement arrangement;
    arrangement.id = "arr";
    project.model.arrangements = {arrangement};
    project.model.active_arrangement_id = "arr";
  }

  // The returned reference points into the track vector and is valid only until the next track is
  // added, since push_back may reallocate.
  project::MidiTrack& midi(std::string id, std::string name = "") {
    project.model.tracks.push_back(project::new_default_track(id, std::move(name), "#fff", 0));
    return std::get<project::MidiTrack>(project.model.tracks.back());
  }

  void audio(std::string id) {
    project::AudioTrack track;
    track.id = std::move(id);
    project.model.tracks.push_back(track);
  }

  // Adds the clip to the arrangement's entry for the track. An existing entry's content is copied
  // out, extended and stored back as a new record; a track with no entry gets a fresh one.
  void clip(const std::string& track_id, project::MidiClip clip) {
    auto& entries = project.model.arrangements.front().clips_by_track;
    for (auto& entry : entries) {
      if (entry->track_id != track_id) continue;
      project::ArrangementClipsForTrack changed = entry.get();
      changed.midi_clips.emplace_back(std::move(clip));
      entry = project::SharedRecord<project::ArrangementClipsForTrack>(std::move(changed));
      return;
    }
    project::ArrangementClipsForTrack fresh;
    fresh.track_id = track_id;
    fresh.midi_clips.emplace_back(std::move(clip));
    entries.emplace_back(std::move(fresh));
  }
};

project::MidiClip clip_at(double start, double length, std::vector<project::MidiNote> notes) {
  project::MidiClip clip;
  clip.start_beat = start;
  clip.length_beats = length;
  clip.notes = std::move(notes);
  return clip;
}

project::MidiNote note(std::uint8_t pitch, double start, double length,
                       std::uint8_t velocity = 100) {
  project::MidiNote out;
  out.pitch = pitch;
  out.velocity = velocity;
  out.start_beat = start;
  out.length_beats = length;
  return out;
}

project::ClipCcLane lane(project::CcMessageType type, std::uint8_t number,
                         std::vector<std::tuple<double, std::uint16_t, project::CcCurve>> points) {
  project::ClipCcLane out;
  out.message_type = type;
  out.cc_number = number;
  for (const auto& [beat, value, curve] : points) {
    project::MidiCcEvent event;
    event.beat = beat;
    event.value = value;
    event.curve = curve;
    out.events.push_back(event);
  }
  return out;
}

// One line per event at its absolute tick: "<tick> <what>".
std::string describe(const daw::midi::SmfEvent& event) {
  // The channel as stored in the event, so a track on channel 17 that shows as ch1 was mapped by
  // the exporter.
  const std::string ch = " ch" + std::to_string(event.channel);
  switch (event.kind) {
    case SmfEventKind::NoteOn:
      return "on " + std::to_string(event.data1) + " " + std::to_string(event.data2) + ch;
    case SmfEventKind::NoteOff:
      return "off " + std::to_string(event.data1) + " " + std::to_string(event.data2) + ch;
    case SmfEventKind::ControlChange:
      return "cc " + std::to_string(event.data1) + " " + std::to_string(event.data2) + ch;
    case SmfEventKind::ProgramChange:
      return "program " + std::to_string(event.data1) + ch;
    case SmfEventKind::ChannelPressure:
      return "pressure " + std::to_string(event.data1) + ch;
    case SmfEventKind::PitchBend:
      // Pitch bend is shown from the combined 14-bit value, not from the two data bytes.
      return "bend " + std::to_string(event.value) + ch;
    case SmfEventKind::Tempo:
      return "tempo " + std::to_string(event.value);
    case SmfEventKind::TimeSignature:
      // The denominator is shown as the stored power of two, so 4/4 appears as 4/2, followed by
      // the two remaining fields.
      return "meter " + std::to_string(event.data1) + "/" + std::to_string(event.data2) + " " +
             std::to_string(event.data3) + " " + std::to_string(event.data4);
    case SmfEventKind::TrackName:
      return "name " + event.text;
    case SmfEventKind::EndOfTrack:
      return "end";
    default:
      return "other";
  }
}

// Every render is also checked to be format 1 with a division of 480.
daw::midi::SmfFile render(const project::Project& project,
                          const ExportProjectMidiOptions& options = {}) {
  auto bytes = render_project_midi_file(project, options);
  EXPECT_TRUE(bytes) << bytes.error();
  auto file = daw::midi::parse_smf_bytes(*bytes);
  EXPECT_TRUE(file) << file.error();
  EXPECT_EQ(file->format, 1);
  EXPECT_EQ(file->division, 480);
  return *file;
}

// Event deltas are summed so each line carries its absolute tick.
Lines lines(const daw::midi::SmfFile& file, std::size_t track) {
  Lines out;
  std::uint64_t tick = 0;
  for (const auto& event : file.tracks.at(track)) {
    tick += event.delta;
    out.push_back(std::to_string(tick) + " " + describe(event));
  }
  return out;
}

// 120 bpm gives micros_per_quarter(120) = 500000, then the 4/4 meter and the end of the track, all
// at tick 0.
const Lines kPlainConductor{"0 tempo 500000", "0 meter 4/2 24 8", "0 end"};

TEST(ProjectMidiExport, AProjectWithoutMidiTracksIsTheConductorAlone) {
  ProjectFixture fixture;
  fixture.audio("a1");
  // The audio track adds nothing, so only the conductor track is written.
  const auto file = render(fixture.project);
  ASSERT_EQ(file.tracks.size(), 1u);
  EXPECT_EQ(lines(file, 0), kPlainConductor);
}

TEST(ProjectMidiExport, TrackFilter) {
  struct Case {
    const char* name;
    bool include_muted;
    std::vector<std::string> track_ids;
    bool solo_b;
    Lines expected_names;
  };
  // Tracks: a (plain), b (muted, solo when asked), c (output "__off__"), d (plain); audio x.
  const Case cases[] = {
      {"defaults leave out muted and switched-off tracks",
       false,
       {},
       false,
       {"0 name A", "0 name D"}},
      {"muted tracks included", true, {}, false, {"0 name A", "0 name B", "0 name D"}},
      {"a muted soloed track needs includeMuted", false, {}, true, {}},
      {"the soloed track alone", true, {}, true, {"0 name B"}},
      {"ids pick tracks; an audio id adds nothing", false, {"d", "x", "c"}, false, {"0 name D"}},
  };
  // Case 3 gets nothing because solo narrows the export to b, and b is muted without
  // include_muted. Case 5 picks d alone: x is an audio track and c's output is "__off__".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture fixture;
    fixture.midi("a", "A");
    auto& b = fixture.midi("b", "B");
    b.mute = true;
    b.solo = c.solo_b;
    fixture.midi("c", "C").midi_output = "__off__";
    fixture.midi("d", "D");
    fixture.audio("x");
    ExportProjectMidiOptions options;
    options.include_muted = c.include_muted;
    options.track_ids = c.track_ids;
    const auto file = render(fixture.project, options);
    Lines names;
    // Track 0 is the conductor; each exported track's first line is its name at tick 0.
    for (std::size_t t = 1; t < file.tracks.size(); ++t)
      names.push_back(lines(file, t).front());
    EXPECT_EQ(names, c.expected_names);
  }
}

TEST(ProjectMidiExport, ClipContentOrderAndLimits) {
  ProjectFixture fixture;
  auto& track = fixture.midi("t", "Lead");
  track.midi_channel = 17;  // sends on channel 1
  track.initial_program = project::InitialProgram{true, 200, 5, 130};

  project::MidiClip clip = clip_at(2.0, 4.0,
                                   {
                                       note(60, 0.0, 1.0, 0),    // velocity 0 -> 1
                                       note(60, 1.0, 1.0, 200),  // back to back: off first
                                       note(62, 3.5, 2.0),       // cut at the clip's end (6)
                                       note(64, 4.0, 1.0),       // starts at the length: dropped
                                       note(65, -0.5, 1.0),      // before the clip: dropped
                                       note(66, 1.0, 0.0),       // no length: dropped
                                       note(200, 0.5, 0.5),      // key masked to 7 bits (72)
                                   });
  clip.cc_lanes = {lane(project::CcMessageType::Cc, 7,
                        {{4.0, 90, project::CcCurve::linear},
                         {0.0, 10, project::CcCurve::linear},
                         {4.5, 1, project::CcCurve::linear}})};
  fixture.clip("t", clip);
  // A clip on a take lane: its note 70 never shows up in the output below.
  project::MidiClip take = clip_at(0.0, 1.0, {note(70, 0.0, 1.0)});
  take.take_lane_id = "lane-1";
  fixture.clip("t", take);

  const auto file = render(fixture.project);
  ASSERT_EQ(file.tracks.size(), 2u);
  // The clip starts at beat 2, tick 960. Note 72 starts at 2.5 beats, tick 1200. Note 62 starts at
  // 5.5 beats, tick 2640, and is cut at the clip's end of 6 beats, tick 2880. The lane's points
  // are given out of order but written in beat order, and the point at 4.5 lies past the clip's
  // length and is dropped. At 1440 both note offs come before the note on, and at 2880 the
  // controller comes before the note off.
  EXPECT_EQ(lines(file, 1), (Lines{
                                "0 name Lead",
                                "0 cc 0 72 ch1",    // bank MSB 200 & 0x7F
                                "0 cc 32 5 ch1",    // bank LSB
                                "0 program 2 ch1",  // 130 & 0x7F
                                "960 cc 7 10 ch1",  // lane at clip start
                                "960 on 60 1 ch1",
                                "1200 on 72 100 ch1",
                                "1440 off 60 64 ch1",
                                "1440 off 72 64 ch1",
                                "1440 on 60 127 ch1",
                                "1920 off 60 64 ch1",
                                "2640 on 62 100 ch1",
                                "2880 cc 7 90 ch1",  // at the clip's length: at its end
                                "2880 off 62 64 ch1",
                                "2880 end",
                            }));
}

TEST(ProjectMidiExport, RenderedOrSourceNotes) {
  ProjectFixture fixture;
  fixture.midi("t");
  project::MidiClip generated = clip_at(0.0, 4.0, {note(60, 0.0, 1.0)});
  generated.rendered_notes = std::vector<project::MidiNote>{note(72, 0.0, 1.0)};
  fixture.clip("t", generated);
  project::MidiClip empty_render = clip_at(4.0, 4.0, {note(61, 0.0, 1.0)});
  empty_render.rendered_notes = std::vector<project::MidiNote>{};
  fixture.clip("t", empty_render);

  ExportProjectMidiOptions rendered;
  // By default a clip's rendered notes replace its notes (72 instead of 60), but an empty rendered
  // list falls back to the notes, giving 61 at beat 4, tick 1920.
  EXPECT_EQ(lines(render(fixture.project, rendered), 1),
            (Lines{"0 on 72 100 ch0", "480 off 72 64 ch0", "1920 on 61 100 ch0",
                   "2400 off 61 64 ch0", "2400 end"}));
  ExportProjectMidiOptions source;
  source.source_mode = MidiExportSource::source;
  // In source mode the rendered notes are ignored.
  EXPECT_EQ(lines(render(fixture.project, source), 1),
            (Lines{"0 on 60 100 ch0", "480 off 60 64 ch0", "1920 on 61 100 ch0",
                   "2400 off 61 64 ch0", "2400 end"}));
}

TEST(ProjectMidiExport, ControllerLaneCurves) {
  struct Case {
    const char* name;
    project::ClipCcLane lane;
    Lines expected;
  };
  using project::CcCurve;
  using project::CcMessageType;
  // In these cases a segment's shape is set on its later point. The bend value 20000 comes out as
  // the 14-bit maximum 16383, while pressure 200 comes out as 72. A single point yields a single
  // event, at 0.5 × 480 = 240.
  const Case cases[] = {
      {"linear: end points only",
       lane(CcMessageType::Cc, 1, {{0.0, 0, CcCurve::linear}, {1.0, 127, CcCurve::linear}}),
       {"0 cc 1 0 ch0", "480 cc 1 127 ch0"}},
      {"equal values: end points only",
       lane(CcMessageType::Cc, 1, {{0.0, 50, CcCurve::linear}, {1.0, 50, CcCurve::exp}}),
       {"0 cc 1 50 ch0", "480 cc 1 50 ch0"}},
      {"scurve from 0 to 2: a sample when the value changes",
       lane(CcMessageType::Cc, 1, {{0.0, 0, CcCurve::linear}, {1.0, 2, CcCurve::scurve}}),
       // 2 s(t) rounds to 1 from t = 8/24 (s = 0.26) and to 2 from t = 17/24 (s = 0.77)
       {"0 cc 1 0 ch0", "160 cc 1 1 ch0", "340 cc 1 2 ch0", "480 cc 1 2 ch0"}},
      {"pitch bend keeps 14 bits, pressure 7",
       lane(CcMessageType::PitchBend, 0,
            {{0.0, 20000, CcCurve::linear}, {1.0, 8192, CcCurve::hold}}),
       {"0 bend 16383 ch0", "480 bend 8192 ch0"}},
      {"channel pressure",
       lane(CcMessageType::ChannelAftertouch, 0, {{0.5, 200, CcCurve::linear}}),
       {"240 pressure 72 ch0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture fixture;
    fixture.midi("t");
    project::MidiClip clip = clip_at(0.0, 4.0, {});
    clip.cc_lanes = {c.lane};
    fixture.clip("t", clip);
    Lines got = lines(render(fixture.project), 1);
    // Drops the end-of-track line so only controller events are compared.
    got.pop_back();  // end of track
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ProjectMidiExport, AnExpCurveIsSampledEveryTwentyFourthOfABeat) {
  ProjectFixture fixture;
  fixture.midi("t");
  project::MidiClip clip = clip_at(0.0, 4.0, {});
  clip.cc_lanes = {lane(project::CcMessageType::Cc, 1,
                        {{0.0, 0, project::CcCurve::linear}, {1.0, 127, project::CcCurve::exp}})};
  fixture.clip("t", clip);
  const Lines got = lines(render(fixture.project), 1);
  // round(127 t^2.7) stays 0 for three steps (0.46 at t = 3/24) and is 1 at 4/24. The
  // steps are repeated additions of 1/24, so the last one lands a hair below beat 1 and its
  // sample shares the end point's tick.
  ASSERT_GE(got.size(), 10u);
  EXPECT_EQ(got.front(), "0 cc 1 0 ch0");
  EXPECT_EQ(got[1], "80 cc 1 1 ch0");
  EXPECT_EQ(got[got.size() - 2], "480 cc 1 127 ch0");
  // Checks every sample between the first and the end point: on a multiple of 20 ticks (480 / 24),
  // later than the one before, with a different value. The end point and the end line are left out
  // by i + 2.
  std::uint64_t previous_tick = 0;
  std::string previous_value = "0";
  for (std::size_t i = 1; i + 2 < got.size(); ++i) {
    const std::uint64_t tick = std::stoull(got[i]);
    // Takes the text from the value on, including the channel suffix, so values compare alike
    // across lines.
    const std::string value = got[i].substr(got[i].rfind(' ', got[i].size() - 5) + 1);
    EXPECT_EQ(tick % 20, 0u) << got[i];
    EXPECT_GT(tick, previous_tick) << got[i];
    EXPECT_NE(value, previous_value) << got[i];
    previous_tick = tick;
    previous_value = value;
  }
}

TEST(ProjectMidiExport, ConductorRampsAndMeters) {
  struct Case {
    const char* name;
    std::vector<daw::TempoPoint> tempo;
    std::vector<daw::TimeSignaturePoint> meters;
    Lines expected_prefix;
    std::size_t expected_size;
  };
  // 180 bpm gives 333333 at beat 4, tick 1920. The linear ramp's first sample, at a quarter beat,
  // is 120 + 60 × 0.25 / 4 = 123.75 bpm, or round(484848.48) = 484848. Its size counts the two
  // lines at tick 0, 15 samples, the 180 bpm point at beat 4 and the end. In the meter case the
  // 6/8 bar is 3 quarters (tick 1440), the 3/12 bar 1 quarter (tick 1920), and the numerator 300
  // is written as 255.
  const Case cases[] = {
      {"step: the two points",
       {{"", 0.0, 120.0, daw::TempoCurve::step}, {"", 4.0, 180.0, daw::TempoCurve::step}},
       {},
       {"0 tempo 500000", "0 meter 4/2 24 8", "1920 tempo 333333", "1920 end"},
       4},
      {"linear ramp: samples every quarter beat",
       {{"", 0.0, 120.0, daw::TempoCurve::linear}, {"", 4.0, 180.0, daw::TempoCurve::step}},
       {},
       {"0 tempo 500000", "0 meter 4/2 24 8", "120 tempo 484848"},  // 123.75 bpm
       2 + 15 + 1 + 1},
      {"6/8, a denominator of 12 and a numerator above 255",
       {},
       {{"", 0, 6, 8}, {"", 1, 3, 12}, {"", 2, 300, 4}},
       // bar 1 of 6/8 starts at 3 quarters, bar 2 after one bar of 3/12 (1 quarter)
       {"0 tempo 500000", "0 meter 6/3 24 8", "1440 meter 3/4 24 8", "1920 meter 255/2 24 8"},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture fixture;
    fixture.project.model.tempo_map = c.tempo;
    fixture.project.model.time_signature_map = c.meters;
    const Lines got = lines(render(fixture.project), 0);
    ASSERT_EQ(got.size(), c.expected_size);
    EXPECT_EQ(Lines(got.begin(), got.begin() + c.expected_prefix.size()), c.expected_prefix);
  }
}

TEST(ProjectMidiExport, ALoopRegionMovesNotesAndTheConductorTogether) {
  ProjectFixture fixture;
  // 100 bpm from the start, 150 from beat 6 (inside the region), 200 from beat 10 (after it);
  // 3/4 from bar 1 (beat 4, the region's start).
  fixture.project.model.tempo_map = {{"", 0.0, 100.0, daw::TempoCurve::step},
                                     {"", 6.0, 150.0, daw::TempoCurve::step},
                                     {"", 10.0, 200.0, daw::TempoCurve::step}};
  // The second point is bar 1, which in 4/4 starts at beat 4, the loop region's start.
  fixture.project.model.time_signature_map = {{"", 0, 4, 4}, {"", 1, 3, 4}};
  auto& track = fixture.midi("t");
  track.initial_program = project::InitialProgram{true, std::nullopt, std::nullopt, 5};
  fixture.clip("t", clip_at(0.0, 12.0,
                            {note(60, 2.0, 1.0), note(61, 4.0, 1.0), note(62, 7.5, 0.5),
                             note(63, 8.0, 1.0)}));
  ExportProjectMidiOptions options;
  options.loop_region = MidiExportRegion{4.0, 8.0};
  const auto file = render(fixture.project, options);
  // Ticks count from the region's start: 100 bpm (600000) and 3/4 at 0, and 150 bpm from beat 6 at
  // 2 × 480 = 960. The 200 bpm point at beat 10 lies past the region and is gone.
  EXPECT_EQ(lines(file, 0),
            (Lines{"0 tempo 600000", "0 meter 3/2 24 8", "960 tempo 400000", "960 end"}));
  // Program at 0 and the note at 2 fall outside; the note off at 8 and the note on at 8 stay.
  EXPECT_EQ(lines(file, 1), (Lines{"0 on 61 100 ch0", "480 off 61 64 ch0", "1680 on 62 100 ch0",
                                   "1920 off 62 64 ch0", "1920 on 63 100 ch0", "1920 end"}));

  // A region of zero length exports the whole project. The meter change is at beat 4 (1920), 150
  // bpm at beat 6 (2880), and 200 bpm (300000) at beat 10 (4800).
  options.loop_region = MidiExportRegion{8.0, 8.0};  // not a region: everything stays
  EXPECT_EQ(lines(render(fixture.project, options), 0),
            (Lines{"0 tempo 600000", "0 meter 4/2 24 8", "1920 meter 3/2 24 8", "2880 tempo 400000",
                   "4800 tempo 300000", "4800 end"}));
}

TEST(ProjectMidiExport, MidicsvReadsTheExportAndTheFileIsReplacedWhole) {
  ScratchDir dir("midi-project-export");
  ProjectFixture fixture;
  fixture.project.model.time_signature_map = {{"", 0, 6, 8}};
  auto& track = fixture.midi("t", "Bass");
  track.initial_program = project::InitialProgram{true, 1, std::nullopt, 33};
  project::MidiClip clip = clip_at(0.0, 4.0, {note(40, 0.0, 1.0, 90)});
  clip.cc_lanes = {lane(project::CcMessageType::Cc, 74, {{0.5, 64, project::CcCurve::linear}})};
  fixture.clip("t", clip);

  // A file is already at the target; after the export the folder still holds only that name, so it
  // was replaced whole and no temporary file is left.
  const fs::path target = dir.write("out/old.mid", "old bytes");
  ASSERT_TRUE(export_project_midi_body(target, fixture.project, {}));
  EXPECT_EQ(dir.names("out"), (std::vector<std::string>{"old.mid"}));
  const auto csv = run_tool({"midicsv", target.string()});
  ASSERT_EQ(csv.exit_code, 0) << csv.output;
  // Each line must appear somewhere in midicsv's output: two tracks, the 6/8 meter, bank select 1
  // before program 33, and the controller point at half a beat, tick 240.
  for (const char* expected :
       {"0, 0, Header, 1, 2, 480", "1, 0, Tempo, 500000", "1, 0, Time_signature, 6, 3, 24, 8",
        "2, 0, Title_t, \"Bass\"", "2, 0, Control_c, 0, 0, 1", "2, 0, Program_c, 0, 33",
        "2, 0, Note_on_c, 0, 40, 90", "2, 240, Control_c, 0, 74, 64",
        "2, 480, Note_off_c, 0, 40, 64"}) {
    EXPECT_NE(csv.output.find(expected), std::string::npos) << expected << "\n" << csv.output;
  }

  // A folder in the way: the operating system's text, nothing left behind.
  fs::create_directories(dir / "out" / "busy.mid" / "inside");
  const auto refused = export_project_midi_body(dir / "out" / "busy.mid", fixture.project, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
  // Only busy.mid and old.mid are in the folder; no temporary file is left.
  EXPECT_EQ(dir.names("out"), (std::vector<std::string>{"busy.mid", "old.mid"}));
}

TEST(ProjectMidiExport, OptionsDecoding) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: decodes to `expected`
    ExportProjectMidiOptions expected;
  };
  ExportProjectMidiOptions full;
  full.source_mode = MidiExportSource::source;
  full.loop_region = MidiExportRegion{4.0, 8.5};
  full.include_muted = true;
  full.track_ids = {"a", "b"};
  // A null loopRegion decodes like a missing one. The region must be an array of exactly two
  // numbers. Error texts are matched as substrings of the decoder's message.
  const Case cases[] = {
      {"{}", nullptr, {}},
      {R"({"loopRegion":null})", nullptr, {}},
      {R"({"sourceMode":"source","loopRegion":[4,8.5],"includeMuted":true,"trackIds":["a","b"]})",
       nullptr, full},
      {R"({"loopRegion":[4]})", "invalid length 1, expected a tuple of size 2", {}},
      {R"({"loopRegion":[4,8,12]})", "invalid length 3, expected a tuple of size 2", {}},
      {R"({"loopRegion":"4-8"})", "expected a tuple of size 2", {}},
      {R"({"sourceMode":"both"})", "both", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto document = daw::json::Document::parse(c.json);
    ASSERT_TRUE(document);
    auto decoded = protocol::deserialize_export_midi_options(document->root());
    if (c.error == nullptr) {
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(*decoded, c.expected);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_NE(decoded.error().find(c.error), std::string::npos) << decoded.error();
    }
  }
}

}  // namespace
}  // namespace korvanel::audio::midi_files
