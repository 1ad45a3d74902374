/*
 * Checks that parsed DAWproject XML becomes the expected project model, report counters and
 * warning lists. It goes through read_dawproject_xml and import_dawproject_content as a package
 * import does, with package entries supplied in memory. Helpers wrap a Structure fragment, an
 * optional Transport and an Arrangement in a minimal Project document, and build a single-track
 * Lanes tree for clip tests. Table-driven cases cover channel mix values and units, roles and
 * nesting, VST3 devices and preset state, MIDI notes, tempo and time signature, seconds-to-beats
 * conversion, and audio clips with fades, warps and embedded files. Error cases compare exact
 * failure text, so a changed message breaks them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "daw/core/base64.h"
#include "korvanel/dawproject/dawproject_import.h"
#include "korvanel/dawproject/vst3_preset.h"
#include "korvanel/dawproject/xml_reader.h"

namespace korvanel::dawproject {
namespace {

// Transport goes before Structure and the arrangement after it; the Application element is always
// present, so only the parts under test vary.
std::string document(std::string_view structure, std::string_view arrangement = "",
                     std::string_view transport = "") {
  return std::string(R"(<Project version="1.0"><Application name="T" version="1"/>)") +
         std::string(transport) + "<Structure>" + std::string(structure) + "</Structure>" +
         std::string(arrangement) + "</Project>";
}

// Parses and imports in one step and returns the reader's error when the XML itself fails, so
// error tests see one message string from either stage.
daw::Result<DawprojectImportContent> import_xml(const std::string& xml,
                                                const DawprojectPackageEntries& entries = {}) {
  auto root = read_dawproject_xml(xml);
  if (!root) return daw::fail(root.error());
  return import_dawproject_content(*root, entries);
}

// On failure this records a test failure and returns empty content, so the caller's size
// assertions fail instead of reading an empty result.
DawprojectImportContent imported(const std::string& xml,
                                 const DawprojectPackageEntries& entries = {}) {
  auto result = import_xml(xml, entries);
  EXPECT_TRUE(result.has_value()) << result.error();
  return result.has_value() ? std::move(*result) : DawprojectImportContent{};
}

// One track with id t1 and a regular Channel; extra attributes go onto the Track element, as
// contentType does in the device tests.
std::string channel_track(std::string_view channel_children, std::string_view extra = "") {
  return std::string(R"(<Track id="t1" )") + std::string(extra) + R"(><Channel role="regular">)" +
         std::string(channel_children) + "</Channel></Track>";
}

// Builds an element directly, bypassing the XML reader, for trees the reader would refuse.
DawprojectXmlElement named(std::string_view name) {
  DawprojectXmlElement element;
  element.name = std::string(name);
  return element;
}

// Reads a field that every track alternative has without naming the alternative.
template <typename F>
auto track_field(const project::Track& track, F field) {
  return std::visit([&](const auto& record) { return field(record); }, track);
}

TEST(DawprojectImportTracks, VolumePanMuteAndUnits) {
  struct Case {
    std::string channel;
    float gain_db;
    float pan;
    bool mute;
    std::vector<std::string> warnings;
  };
  // Expectations follow import_gain_db and import_pan: linear 0.5 and percent 50 both give
  // 20·log10(0.5) ≈ -6.0206 dB, linear 0 and -3 hit the -120 dB floor, linear 100 (40 dB) clamps
  // to 24, pan 7 and -2 clamp to the ends, NaN or unreadable values fall back to neutral with no
  // warning, and mute needs the exact text true.
  const std::vector<Case> cases = {
      {R"(<Volume value="1"/><Pan value="0.5"/>)", 0.0f, 0.0f, false, {}},
      {R"(<Volume unit="linear" value="0.5"/><Pan unit="normalized" value="0"/>)",
       -6.0206f,
       -1.0f,
       false,
       {}},
      {R"(<Volume value="0"/><Pan value="1"/>)", -120.0f, 1.0f, false, {}},
      {R"(<Volume value="-3"/><Pan value="7"/>)", -120.0f, 1.0f, false, {}},
      {R"(<Volume value="100"/><Pan value="-2"/>)", 24.0f, -1.0f, false, {}},
      {R"(<Volume value="NaN"/><Pan value="nan"/>)", 0.0f, 0.0f, false, {}},
      {R"(<Volume value="abc"/><Mute value="True"/>)", 0.0f, 0.0f, false, {}},
      {R"(<Mute value="true"/>)", 0.0f, 0.0f, true, {}},
      {R"(<Volume unit="decibel" value="-12.5"/>)", -12.5f, 0.0f, false, {}},
      {R"(<Volume unit="decibel" value="-400"/>)", -120.0f, 0.0f, false, {}},
      {R"(<Volume unit="percent" value="50"/>)", -6.0206f, 0.0f, false, {}},
      {R"(<Volume unit="hertz" value="50"/><Pan unit="percent" value="10"/>)",
       0.0f,
       0.0f,
       false,
       {"Volume in unit hertz was not imported", "Pan in unit percent was not imported"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.channel);
    // Each row builds a fresh document, so one row's warnings never reach the next.
    const auto content = imported(document(channel_track(test.channel)));
    ASSERT_EQ(content.project.model.tracks.size(), 1u);
    const auto& track = content.project.model.tracks[0];
    EXPECT_NEAR(track_field(track, [](const auto& r) { return r.gain_db; }), test.gain_db, 1e-3);
    EXPECT_FLOAT_EQ(track_field(track, [](const auto& r) { return r.pan; }), test.pan);
    EXPECT_EQ(track_field(track, [](const auto& r) { return r.mute; }), test.mute);
    // Warnings are compared whole and in order: the volume warning comes before the pan warning.
    EXPECT_EQ(content.report.warnings, test.warnings);
  }
}

TEST(DawprojectImportTracks, RolesKindsNestingAndIds) {
  // Four of these tracks import. "a" is audio and holds "nested", whose "audio notes" contains
  // notes and so gives midi. "m" is midi. "skip" (role effect) is dropped with the track inside
  // it, and "master" is dropped through its Channel role. "i" is an instrument track because its
  // ClapPlugin has the instrument role, yet that plugin itself is not imported.
  const auto content = imported(document(
      R"(<Track id="a" contentType="audio" name="Audio" color="#010203"><Channel role="regular" solo="true"/>)"
      R"(<Track id="nested" contentType="audio notes"/></Track>)"
      R"(<Track id="m" role="regular"/>)"
      R"(<Track id="skip" role="effect"><Track id="inside"/></Track>)"
      R"(<Track id="master"><Channel role="master"/></Track>)"
      R"(<Track id="i"><Channel><Devices><ClapPlugin deviceRole="instrument" deviceID="x"/></Devices></Channel></Track>)"));
  const auto& tracks = content.project.model.tracks;
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<project::AudioTrack>(tracks[0]));
  EXPECT_EQ(std::get<project::AudioTrack>(tracks[0]).name, "Audio");
  EXPECT_EQ(std::get<project::AudioTrack>(tracks[0]).color, "#010203");
  // Solo comes from the Channel's own attribute here.
  EXPECT_TRUE(std::get<project::AudioTrack>(tracks[0]).solo);
  EXPECT_TRUE(std::holds_alternative<project::MidiTrack>(tracks[1]));  // nested, after its parent
  // A missing name and color take the defaults "Imported Track" and "#888888".
  EXPECT_EQ(std::get<project::MidiTrack>(tracks[1]).name, "Imported Track");
  EXPECT_EQ(std::get<project::MidiTrack>(tracks[1]).color, "#888888");
  EXPECT_TRUE(std::holds_alternative<project::MidiTrack>(tracks[2]));
  const auto& instrument = std::get<project::InstrumentTrack>(tracks[3]);
  EXPECT_FALSE(instrument.instrument.has_value());
  EXPECT_EQ(content.report.warnings,
            std::vector<std::string>{"ClapPlugin device was not imported"});
  EXPECT_EQ(content.report.imported_tracks, 4u);
  // Every imported track gets an entry in the first arrangement, even with no clips.
  EXPECT_EQ(content.project.model.arrangements.at(0).clips_by_track.size(), 4u);

  const auto master_only = imported(document(R"(<Track id="m"><Channel role="master"/></Track>)"));
  EXPECT_TRUE(master_only.project.model.tracks.empty());
  EXPECT_EQ(master_only.report.warnings,
            std::vector<std::string>{"DAWproject contains no regular tracks"});

  // The reader refuses repeated ids already; a tree built otherwise meets the import's own check.
  const auto tree = [](std::string_view first_role) {
    // Two tracks share id x; the first one's role is the parameter.
    return named("Project").with_child(
        named("Structure")
            .with_child(named("Track").with_attr("id", "x").with_attr("role", first_role))
            .with_child(named("Track").with_attr("id", "x")));
  };
  // With both tracks regular, the second registration fails; with the first as effect it is
  // skipped before its id is recorded, so the same id is accepted.
  EXPECT_EQ(import_dawproject_content(tree("regular"), {}).error(),
            "duplicate DAWproject track ID: x");
  EXPECT_TRUE(import_dawproject_content(tree("effect"), {}).has_value());
  // A missing id fails the whole import instead of skipping the track.
  EXPECT_EQ(import_xml(document(R"(<Track name="no id"/>)")).error(),
            "DAWproject Track is missing id");
  EXPECT_EQ(
      import_xml(R"(<Project version="1.0"><Application name="T" version="1"/></Project>)").error(),
      "DAWproject Project is missing Structure");
}

TEST(DawprojectImportTracks, DevicesAndPresets) {
  // A preset with a 32-character class id, component state {1,2,3} and no controller state; the
  // second entry's two bytes are not a preset.
  auto preset =
      write_vst3_preset(std::string(32, 'B'), std::vector<unsigned char>{1, 2, 3}, std::nullopt);
  ASSERT_TRUE(preset.has_value());
  DawprojectPackageEntries entries;
  entries.entries.push_back({"plugins/a.vstpreset", *preset});
  entries.entries.push_back({"plugins/bad.vstpreset", {'x', 'y'}});
  // Expected routing: I1 takes the instrument slot with its state, and I2, a second instrument,
  // goes to effects and is bypassed. N1 goes to the MIDI processors but its preset fails, and the
  // device without deviceID is dropped. F1 has no role, so it lands on effects as audioFX, and its
  // path differs from the entry only in case, so no state is found.
  const std::string devices =
      R"(<Devices>)"
      R"(<Vst3Plugin deviceID="I1" deviceRole="instrument" deviceName="Synth" deviceVendor="V"><State path="plugins/a.vstpreset"/></Vst3Plugin>)"
      R"(<Vst3Plugin deviceID="I2" deviceRole="instrument"><Enabled value="false"/></Vst3Plugin>)"
      R"(<Vst3Plugin deviceID="N1" deviceRole="noteFX"><State path="plugins/bad.vstpreset"/></Vst3Plugin>)"
      R"(<Vst3Plugin deviceRole="audioFX"/>)"
      R"(<Vst3Plugin deviceID="F1"><Enabled value="FALSE"/><State path="Plugins/a.vstpreset"/></Vst3Plugin>)"
      R"(</Devices>)";
  const auto content = imported(document(channel_track(devices)), entries);
  const auto& track = std::get<project::InstrumentTrack>(content.project.model.tracks.at(0));
  ASSERT_TRUE(track.instrument.has_value());
  EXPECT_EQ(std::get<daw::plugin::Vst3PluginIdentifier>(track.instrument->identifier).class_id,
            "I1");
  // The stored state is the base64 of the preset's component bytes, not of the whole preset file.
  EXPECT_EQ(track.instrument->state_base64, daw::base64_encode(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(track.instrument->display_name, "Synth");
  EXPECT_EQ(track.instrument->plugin_name, "Synth");
  EXPECT_EQ(track.instrument->vendor_name, "V");
  ASSERT_EQ(track.effects.size(), 2u);
  EXPECT_TRUE(track.effects[0].bypassed);   // the second instrument
  EXPECT_FALSE(track.effects[1].bypassed);  // "FALSE" is not "false"
  EXPECT_FALSE(track.effects[1].state_base64.has_value());
  ASSERT_EQ(track.midi_processors.size(), 1u);
  EXPECT_EQ(content.report.imported_plugin_states, 1u);
  // Warnings arrive in device order.
  EXPECT_EQ(content.report.warnings,
            (std::vector<std::string>{"plugin state could not be imported: plugins/bad.vstpreset",
                                      "VST3 device without deviceID was ignored",
                                      "plugin state could not be imported: Plugins/a.vstpreset"}));

  // On an audio track the noteFX plugin has no chain: its state is read and counted, then the
  // plugin is dropped, while the audioFX plugin is kept.
  const auto audio = imported(
      document(channel_track(
          R"(<Devices><Vst3Plugin deviceID="N" deviceRole="noteFX"><State path="plugins/a.vstpreset"/></Vst3Plugin>)"
          R"(<Vst3Plugin deviceID="F" deviceRole="audioFX"/></Devices>)",
          R"(contentType="audio")")),
      entries);
  const auto& audio_track = std::get<project::AudioTrack>(audio.project.model.tracks.at(0));
  EXPECT_EQ(audio_track.effects.size(), 1u);
  EXPECT_EQ(audio.report.imported_plugin_states, 1u);  // counted although dropped
  EXPECT_EQ(audio.report.warnings,
            std::vector<std::string>{"plugin N has no compatible Korvanel chain"});
}

// The single track that the arrangement tests refer to by id t.
const std::string kTrack = R"(<Track id="t"/>)";

// The outer Lanes carry the time unit; the inner Lanes tie the clips to track t.
std::string lanes(std::string_view clips, std::string_view unit = "beats") {
  return std::string(R"(<Arrangement><Lanes timeUnit=")") + std::string(unit) +
         R"("><Lanes track="t"><Clips>)" + std::string(clips) +
         "</Clips></Lanes></Lanes></Arrangement>";
}

TEST(DawprojectImportArrangement, MidiClipsAndNotes) {
  // The first clip holds three notes; the second has neither Notes nor audio and gives no MIDI
  // clip.
  const auto content = imported(document(
      kTrack,
      lanes(
          R"(<Clip time="4" duration="8" name="A"><Notes>)"
          R"(<Note key="60" vel="0.5" time="0" duration="1"/><Note key="+61" vel="2" time="1.5" duration="0.5" channel="3"/>)"
          R"(<Note key="62" vel="nan" time="2" duration="1"/></Notes></Clip>)"
          R"(<Clip time="1" duration="1"/>)")));
  const auto& clips = content.project.model.arrangements.at(0).clips_by_track.at(0)->midi_clips;
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0]->start_beat, 4.0);
  EXPECT_EQ(clips[0]->length_beats, 8.0);
  EXPECT_EQ(clips[0]->name, "A");
  ASSERT_EQ(clips[0]->notes.size(), 3u);
  EXPECT_EQ(clips[0]->notes[0].velocity, 64);  // 63.5 rounds away from zero
  // vel 2 is clamped to 127, and "+61" reads as 61.
  EXPECT_EQ(clips[0]->notes[1].velocity, 127);
  EXPECT_EQ(clips[0]->notes[1].pitch, 61);
  // A NaN velocity gives 0 instead of failing the note.
  EXPECT_EQ(clips[0]->notes[2].velocity, 0);
  EXPECT_EQ(content.report.imported_notes, 3u);
  EXPECT_EQ(content.report.imported_midi_clips, 1u);

  // Each row fails the whole import; the texts tell a key that reads but is out of range (128)
  // apart from one reported as invalid (-1).
  const std::vector<std::pair<std::string, std::string>> errors = {
      {R"(<Clip time="0" duration="1"><Notes><Note key="128" vel="1" time="0" duration="1"/></Notes></Clip>)",
       "DAWproject note key out of range: 128"},
      {R"(<Clip time="0" duration="1"><Notes><Note key="-1" vel="1" time="0" duration="1"/></Notes></Clip>)",
       "invalid DAWproject Note.key"},
      {R"(<Clip time="0" duration="1"><Notes><Note key="1" time="0" duration="1"/></Notes></Clip>)",
       "DAWproject Note is missing vel"},
      {R"(<Clip time="0" duration="1"><Notes><Note key="1" vel="1" time="-1" duration="1"/></Notes></Clip>)",
       "note time must be finite and non-negative"},
      {R"(<Clip time="0" duration="1"><Notes><Note key="1" vel="1" time="0" duration="0"/></Notes></Clip>)",
       "note duration must be finite and positive"},
      {R"(<Clip time="inf" duration="1"><Notes/></Clip>)",
       "clip time must be finite and non-negative"},
      {R"(<Clip time="0" duration="-1"><Notes/></Clip>)",
       "clip duration must be finite and positive"},
  };
  for (const auto& [clip, error] : errors) {
    SCOPED_TRACE(clip);
    EXPECT_EQ(import_xml(document(kTrack, lanes(clip))).error(), error);
  }
}

TEST(DawprojectImportArrangement, TransportTempoAutomationAndLaneWarnings) {
  // Tempo points are listed out of time order, and the outer Lanes hold three inner Lanes: one
  // without a track, one naming an unknown id, and one valid.
  const auto content = imported(document(
      kTrack,
      R"(<Arrangement><TempoAutomation><Points><RealPoint time="8" value="90"/><RealPoint time="0" value="150"/></Points></TempoAutomation>)"
      R"(<Lanes><Lanes/><Lanes track="ghost"/><Lanes track="t"><Clips><Clip time="0" duration="1"><Notes/></Clip></Clips></Lanes></Lanes></Arrangement>)"
      R"(<Arrangement><Lanes><Lanes track="t"><Clips><Clip time="0" duration="1"><Notes/></Clip></Clips></Lanes></Lanes></Arrangement>)",
      R"(<Transport><Tempo value="130"/><TimeSignature numerator="7" denominator="8"/></Transport>)"));
  const auto& model = content.project.model;
  ASSERT_EQ(model.tempo_map.size(), 2u);
  // After import the point at time 0 comes first, and its 150 bpm replaces the Transport's 130 as
  // the model tempo.
  EXPECT_EQ(model.tempo_map[0].bpm, 150.0);
  EXPECT_FLOAT_EQ(model.bpm, 150.0f);
  EXPECT_EQ(model.time_signature, (daw::TimeSignature{7, 8}));
  EXPECT_FALSE(model.tempo_map[0].id.empty());
  EXPECT_EQ(content.report.warnings,
            (std::vector<std::string>{"Lanes without track reference were ignored",
                                      "Lanes reference unknown track: ghost"}));
  EXPECT_EQ(content.report.imported_midi_clips, 1u);  // the second arrangement is not read

  // A zero tempo and a zero numerator end the import instead of producing a warning.
  EXPECT_EQ(
      import_xml(document(kTrack, "", R"(<Transport><Tempo value="0"/></Transport>)")).error(),
      "tempo must be finite and positive");
  EXPECT_EQ(
      import_xml(
          document(kTrack, "",
                   R"(<Transport><TimeSignature numerator="0" denominator="4"/></Transport>)"))
          .error(),
      "DAWproject time signature must be positive");
}

TEST(DawprojectImportArrangement, SecondsAreConvertedThroughTheTempoMap) {
  // 120 bpm: one second is two beats.
  const auto content = imported(
      document(kTrack,
               lanes(R"(<Clip time="1" duration="2" contentTimeUnit="seconds"><Notes>)"
                     R"(<Note key="60" vel="1" time="0.5" duration="0.25"/></Notes></Clip>)"
                     R"(<Clip time="0" duration="1" contentTimeUnit="beats"><Notes/></Clip>)",
                     "seconds"),
               R"(<Transport><Tempo value="120"/></Transport>)"));
  const auto& clips = content.project.model.arrangements.at(0).clips_by_track.at(0)->midi_clips;
  ASSERT_EQ(clips.size(), 2u);
  // Clip position and length follow the Lanes unit, seconds: time 1 becomes 2 beats and duration 2
  // becomes 4 beats.
  EXPECT_DOUBLE_EQ(clips[0]->start_beat, 2.0);
  EXPECT_DOUBLE_EQ(clips[0]->length_beats, 4.0);
  // Notes follow the clip's contentTimeUnit, also seconds here: 0.5 s becomes 1 beat and 0.25 s
  // becomes 0.5 beats.
  EXPECT_DOUBLE_EQ(clips[0]->notes.at(0).start_beat, 1.0);
  EXPECT_DOUBLE_EQ(clips[0]->notes.at(0).length_beats, 0.5);
  // The second clip's content is in beats, but its duration is still in the Lanes' seconds, so 1
  // becomes 2 beats.
  EXPECT_DOUBLE_EQ(clips[1]->length_beats, 2.0);

  // An unknown Lanes unit skips the clip with a warning instead of failing the import.
  const auto odd =
      imported(document(kTrack, lanes(R"(<Clip time="0" duration="1"><Notes/></Clip>)", "ticks")));
  EXPECT_EQ(odd.report.warnings,
            std::vector<std::string>{"clip in time unit ticks was not imported"});
}

// One embedded entry at audio/kick.wav, which every audio clip below refers to.
DawprojectPackageEntries audio_entries() {
  DawprojectPackageEntries entries;
  entries.entries.push_back({"audio/kick.wav", {'R', 'I', 'F', 'F'}});
  return entries;
}

// Nests the audio in an inner Clip inside an outer timeline Clip. content_attributes go on the
// inner Clip, warps wraps the Audio in a Warps element, and outer sets the outer Clip's time and
// duration.
std::string audio_clip_xml(std::string_view content_attributes, std::string_view warps = "",
                           std::string_view outer = R"(time="0" duration="4")") {
  const std::string audio = R"(<Audio sampleRate="48000"><File path="audio/kick.wav"/></Audio>)";
  std::string inner = warps.empty() ? audio : "<Warps>" + audio + std::string(warps) + "</Warps>";
  return std::string("<Clip ") + std::string(outer) + "><Clips><Clip " +
         std::string(content_attributes) + ">" + inner + "</Clip></Clips></Clip>";
}

TEST(DawprojectImportAudio, PlayStartFadesWarpsAndSampleRate) {
  struct Case {
    std::string attributes;
    std::int64_t offset;
    std::optional<std::uint32_t> fade_in;
    std::optional<std::uint32_t> fade_out;
  };
  // At 48000 Hz, playStart 0.5 s gives 24000 samples and fadeIn 0.01 s gives 480. An unreadable
  // playStart gives 0 and an unreadable fadeOut none. A negative fadeIn becomes 0, while a
  // negative playStart stays negative (-48000). A fade of 1e12 s saturates at 4294967295, the
  // largest uint32.
  const std::vector<Case> cases = {
      {R"(playStart="0.5" fadeInTime="0.01" fadeOutTime="abc")", 24000, 480u, std::nullopt},
      {R"(playStart="abc" fadeInTime="-1")", 0, 0u, std::nullopt},
      {R"(playStart="-1" fadeInTime="1e12")", -48000, 4294967295u, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.attributes);
    const auto content = imported(
        document(R"(<Track id="t" contentType="audio"/>)", lanes(audio_clip_xml(test.attributes))),
        audio_entries());
    const auto& clip =
        content.project.model.arrangements.at(0).clips_by_track.at(0)->audio_clips.at(0);
    EXPECT_EQ(clip.source_offset_samples, test.offset);
    EXPECT_EQ(clip.fade_in_samples, test.fade_in);
    EXPECT_EQ(clip.fade_out_samples, test.fade_out);
    EXPECT_FALSE(clip.warp.has_value());
  }

  // The first clip's second Warp lacks contentTime, leaving one usable marker; the second clip has
  // two.
  const auto warped = imported(
      document(
          kTrack,
          lanes(audio_clip_xml("", R"(<Warp time="-1" contentTime="-2"/><Warp time="1"/>)") +
                audio_clip_xml(
                    "", R"(<Warp time="0" contentTime="0"/><Warp time="2" contentTime="1"/>)"))),
      audio_entries());
  const auto& clips = warped.project.model.arrangements.at(0).clips_by_track.at(0)->audio_clips;
  ASSERT_EQ(clips.size(), 2u);
  ASSERT_EQ(clips[0].warp->markers->size(), 1u);
  EXPECT_EQ(clips[0].warp->mode, project::WarpMode::markers);
  // The negative beat is kept, while the negative contentTime becomes frame 0.
  EXPECT_EQ(clips[0].warp->markers->at(0).beat, -1.0);
  EXPECT_EQ(clips[0].warp->markers->at(0).source_frame, 0u);
  // contentTime 1 s at 48000 Hz gives source frame 48000.
  EXPECT_EQ(clips[1].warp->markers->at(1).source_frame, 48000u);
  EXPECT_EQ(warped.report.warnings,
            std::vector<std::string>{"audio warp with fewer than two markers was imported as off"});
  ASSERT_EQ(warped.audio.size(), 1u);  // one entry, used twice
  EXPECT_EQ(clips[0].audio_file, clips[1].audio_file);
  // The stored path joins the project id, the first 16 characters of the content's sha256 and the
  // original file name.
  EXPECT_EQ(warped.audio[0].relative_path, "imports/" + warped.project.extras.id + "/" +
                                               warped.audio[0].sha256.substr(0, 16) + "-kick.wav");

  // The first four rows put Audio directly in the Clip, and "Audio/kick.wav" differs from the
  // entry only in case; the last two use the nested form and break the outer Clip's timing.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {R"(<Clip time="0" duration="1"><Audio sampleRate="48000"/></Clip>)",
       "DAWproject Audio is missing File.path"},
      {R"(<Clip time="0" duration="1"><Audio sampleRate="48000"><File path="Audio/kick.wav"/></Audio></Clip>)",
       "embedded audio entry is missing: Audio/kick.wav"},
      {R"(<Clip time="0" duration="1"><Audio sampleRate="0"><File path="audio/kick.wav"/></Audio></Clip>)",
       "audio sampleRate must be positive"},
      {R"(<Clip time="0" duration="1"><Audio><File path="audio/kick.wav"/></Audio></Clip>)",
       "DAWproject Audio is missing sampleRate"},
      {audio_clip_xml("", "", R"(time="0" duration="0")"),
       "audio clip duration must be finite and positive"},
      {audio_clip_xml("", "", R"(time="-1" duration="1")"),
       "audio clip time must be finite and non-negative"},
  };
  for (const auto& [clip, error] : errors) {
    SCOPED_TRACE(clip);
    EXPECT_EQ(import_xml(document(kTrack, lanes(clip)), audio_entries()).error(), error);
  }
  // Content without audio gives no clip and no warning.
  const auto empty = imported(
      document(kTrack, lanes(R"(<Clip time="0" duration="1"><Clip><Video/></Clip></Clip>)")));
  EXPECT_EQ(empty.report.imported_audio_clips, 0u);
  EXPECT_TRUE(empty.report.warnings.empty());
}

}  // namespace
}  // namespace korvanel::dawproject
