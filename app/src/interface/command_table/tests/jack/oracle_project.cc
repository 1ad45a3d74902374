/*
 * Builds the test project used for the strip-table checks. Each track sounds its own sine
 * frequency so its level can be read from the mix. write_sine renders stereo float WAV files into
 * a folder, and small JSON builders assemble the clips, the held A4 notes, the sends and the
 * send-automation lane into one project text. That text is parsed into project::Project. Track n's
 * clip is rendered but left out, so oracle_first_clip can supply it later, and the edit helpers
 * change one track's solo, sends or bus field by id.
 */
#include "oracle_project.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <variant>

#include "creation_rig.h"
#include "daw/audio_graph/float_wav_writer.h"
#include "daw/core/fader.h"
#include "daw/core/json/io.h"

namespace korvanel::testing {
namespace {

// Linear sample amplitude, so a unity-gain track peaks at 0.1 and several tones summed stay far
// below full scale.
constexpr float kClipPeak = 0.1f;
constexpr std::uint32_t kRate = 48000;
// At 120 bpm a beat lasts 0.5 s, so 48000 / 2 = 24000 frames per beat.
constexpr double kFramesPerBeat = kRate / 2.0;  // 120 bpm

// Seventeen significant digits let a double written into the JSON text read back as the same
// value.
std::string number(double value) {
  std::ostringstream text;
  text.precision(17);
  text << value;
  return text.str();
}

// A stereo float WAV of a sine of `hz` as long as the clips, the same on both channels.
std::filesystem::path write_sine(const std::filesystem::path& folder, const std::string& name,
                                 double hz) {
  // For example, 48 beats × 24000 = 1,152,000 frames, stored interleaved as 2,304,000 floats.
  const auto frames = static_cast<std::size_t>(kOracleClipBeats * kFramesPerBeat);
  std::vector<float> samples(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<float>(
        kClipPeak * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    samples[2 * i] = value;
    samples[2 * i + 1] = value;
  }
  const std::filesystem::path file = folder / (name + ".wav");
  const daw::Status written = daw::audio_graph::write_float_wav_file(file, 2, kRate, samples);
  // A failed write is reported, but the path is still returned, so the project text is built
  // anyway.
  EXPECT_TRUE(written) << written.error();
  return file;
}

std::string clip_json(const std::string& id, const std::filesystem::path& file) {
  // Every clip starts at beat 0 and lasts kOracleClipBeats, with its file given as an absolute
  // path.
  return R"({"id": ")" + id + R"(", "startBeat": 0.0, "lengthBeats": )" +
         number(kOracleClipBeats) + R"(, "audioFile": {"source": "absolute", "path": ")" +
         file.string() + R"("}})";
}

std::string audio_entry(const std::string& track, const std::filesystem::path& file,
                        const std::string& more = {}) {
  // The clip id is the track id plus "-c1". `more` is pasted after the clip array inside the same
  // object, so it must begin with a comma, as send_lane_clip's text does.
  return R"({"trackId": ")" + track + R"(", "audioClips": [)" + clip_json(track + "-c1", file) +
         "]" + more + "}";
}

// A4 a beat at a time, back to back, so that an instrument created while the project plays
// sounds from the next beat on.
std::string held_a4() {
  // For example, with 48 beats this gives 48 notes k0 to k47, each pitch 69 at velocity 100 and
  // one beat long, starting on beats 0, 1, … 47.
  std::string notes;
  for (int beat = 0; beat < static_cast<int>(kOracleClipBeats); ++beat) {
    if (!notes.empty()) notes += ", ";
    notes += R"({"id": "k)" + std::to_string(beat) + R"(", "startBeat": )" + number(beat) +
             R"(, "pitch": 69, "velocity": 100, "lengthBeats": 1.0})";
  }
  return notes;
}

std::string send_to_return(double gain_db) {
  // Every send goes post-fader to the return bus "ret"; only the gain varies.
  return R"("sends": [{"targetBusId": "ret", "gainDb": )" + number(gain_db) +
         R"(, "postFader": true}])";
}

// The send lane of track l: -20 dB held to beat 1, 0 dB from there.
std::string send_lane_clip() {
  // Point values are fader positions, not decibels, so both levels pass through gain_db_to_fader.
  const std::string low = number(daw::gain_db_to_fader(-20.0));
  const std::string unity = number(daw::gain_db_to_fader(0.0));
  // Three points make the lane: s0 at beat 0 holds the -20 dB position, s1 at beat 1 holds unity,
  // and s2 at beat 16 repeats unity.
  return R"(, "automationClips": [{"id": "l-send-clip", "target": {"trackId": "l", "kind": "send", )"
         R"("sendTargetBusId": "ret"}, "startBeat": 0.0, "lengthBeats": )" +
         number(kOracleClipBeats) + R"(, "points": [{"id": "s0", "beat": 0.0, "value": )" + low +
         R"(}, {"id": "s1", "beat": 1.0, "value": )" + unity +
         R"(, "curve": "hold"}, {"id": "s2", "beat": 16.0, "value": )" + unity +
         R"(, "curve": "hold"}], "laneId": "l-send"}])";
}

// Applies `edit` through std::visit to the first track whose id matches, so the generic lambda
// must compile for every track alternative. An unknown id records a test failure and changes
// nothing.
template <typename Edit>
void edit_track(project::Project& project, std::string_view track_id, Edit edit) {
  for (project::Track& track : project.model.tracks) {
    if (project::track_id(track) == track_id) {
      std::visit(edit, track);
      return;
    }
  }
  ADD_FAILURE() << "no track " << track_id;
}

}  // namespace

const std::vector<OracleTone>& oracle_tones() {
  // Built once on first call; the track order matches the project's track list.
  static const std::vector<OracleTone> tones = {
      {"a", 300.0, "fader -6 dB, send 0 dB post-fader"},
      {"p", 500.0, "pan -0.5"},
      {"m", 700.0, "mute"},
      {"o", 900.0, "output to the folder bus at -4 dB"},
      {"K", 440.0, "instrument, fader -6 dB, send 0 dB post-fader"},
      {"n", 1100.0, "send 0 dB post-fader, first clip added"},
      {"l", 1300.0, "send -20 dB, its lane 0 dB from beat 1"},
  };
  return tones;
}

project::Project oracle_project(const std::filesystem::path& folder) {
  // Looks up a track's frequency in oracle_tones; an unknown id gives 0 Hz, which would render a
  // silent file.
  const auto tone = [](std::string_view id) {
    for (const OracleTone& t : oracle_tones()) {
      if (t.track_id == id) return t.hz;
    }
    return 0.0;
  };
  const std::string text =
      R"({"formatVersion": 20, "id": "strip-table", "name": "Strips", "bpm": 120.0,
          "lengthBars": 16, "timeSignature": {"numerator": 4, "denominator": 4},
          "tempoMap": [{"id": "tempo-0", "beat": 0.0, "bpm": 120.0}],
          "tracks": [
            {"trackKind": "audio", "id": "a", "name": "A", "color": "#111111", "gainDb": -6.0, )" +
      send_to_return(0.0) + R"(},
            {"trackKind": "audio", "id": "p", "name": "P", "color": "#222222", "pan": -0.5},
            {"trackKind": "audio", "id": "m", "name": "M", "color": "#333333", "mute": true},
            {"trackKind": "audio", "id": "o", "name": "O", "color": "#444444", "outputBusId": "fold"},
            {"trackKind": "instrument", "id": "K", "name": "K", "color": "#555555",
             "instrument": {"id": ")" +
      std::string(kOracleSynthId) + R"(", "identifier": {"format": "vst3", "path": ")" +
      test_bundle_path("KvlSynth") + R"(", "classId": ")" + std::string(kKvlSynthClassId) +
      R"("}}, "gainDb": -6.0, )" + send_to_return(0.0) + R"(},
            {"trackKind": "audio", "id": "n", "name": "N", "color": "#666666", )" +
      send_to_return(0.0) + R"(},
            {"trackKind": "audio", "id": "l", "name": "L", "color": "#777777", )" +
      send_to_return(-20.0) + R"(, "automationLanes": [{"id": "l-send", "target":
              {"trackId": "l", "kind": "send", "sendTargetBusId": "ret"}}]}
          ],
          "folderBuses": [{"id": "fold", "name": "Folder", "color": "#888888", "gainDb": -4.0}],
          "mixerRouting": {"outputs": {}},
          "arrangements": [{"id": "arr", "name": "Main", "kind": "main", "clipsByTrack": [)" +
      audio_entry("a", write_sine(folder, "a", tone("a"))) + ", " +
      audio_entry("p", write_sine(folder, "p", tone("p"))) + ", " +
      audio_entry("m", write_sine(folder, "m", tone("m"))) + ", " +
      audio_entry("o", write_sine(folder, "o", tone("o"))) + R"(,
            {"trackId": "K", "midiClips": [{"id": "k-clip", "startBeat": 0.0, "lengthBeats": )" +
      number(kOracleClipBeats) + R"(, "notes": [)" + held_a4() + R"(]}]},
            {"trackId": "n"}, )" +
      audio_entry("l", write_sine(folder, "l", tone("l")), send_lane_clip()) + R"(]}],
          "activeArrangementId": "arr",
          "returnBuses": [{"id": "ret", "name": "Return", "color": "#999999",
                           "role": {"kind": "return", "returnIndex": 1}}]})";
  // Written now, added by the rows that give n its first clip.
  write_sine(folder, "n", tone("n"));
  // The JSON is parsed only after every WAV file exists, including n.wav, which is written just
  // above.
  auto project = daw::json::read_text<project::Project>(text);
  if (!project) {
    ADD_FAILURE() << project.error();
    // On a parse failure the test is marked failed and an empty default project is returned, so
    // callers get no project to play.
    return {};
  }
  return std::move(project).value();
}

project::AudioClip oracle_first_clip(const std::filesystem::path& folder) {
  // Uses the same id scheme and clip layout as audio_entry, so the added clip equals what the
  // other tracks start with.
  auto clip = daw::json::read_text<project::AudioClip>(clip_json("n-c1", folder / "n.wav"));
  if (!clip) {
    ADD_FAILURE() << clip.error();
    return {};
  }
  return std::move(clip).value();
}

void solo_track(project::Project& project, std::string_view track_id) {
  // Sets solo on the named track only; other tracks keep their flags.
  edit_track(project, track_id, [](auto& track) { track.solo = true; });
}

void clear_sends(project::Project& project, std::string_view track_id) {
  // Removes every send of that track, including its post-fader send to "ret".
  edit_track(project, track_id, [](auto& track) { track.sends.clear(); });
}

void folder_by_folder_bus_id(project::Project& project, std::string_view track_id) {
  edit_track(project, track_id, [](auto& track) {
    // Moves the bus id from output_bus_id into folder_bus_id and clears the output. Track o then
    // reaches "fold" by the other field.
    track.folder_bus_id = track.output_bus_id;
    track.output_bus_id.reset();
  });
}

}  // namespace korvanel::testing
