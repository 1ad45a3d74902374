#pragma once

// The project of the strip table: one track per strip value worth hearing, each sounding a
// sine of its own frequency (an audio clip of a WAV file, or our test synth holding A4), so
// that every track's level can be read apart from the master:
//   a  audio       300 Hz  fader -6 dB, post-fader send 0 dB to the return
//   p  audio       500 Hz  pan -0.5
//   m  audio       700 Hz  muted
//   o  audio       900 Hz  out to the folder bus, itself at -4 dB
//   K  instrument  440 Hz  fader -6 dB, post-fader send 0 dB to the return
//   n  audio      1100 Hz  post-fader send 0 dB, no clip yet (the page adds its first)
//   l  audio      1300 Hz  send -20 dB whose lane steps to 0 dB at beat 1 (next point at 16)
// The return bus "ret" takes return slot 1; the folder bus "fold" is folder slot 0.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "korvanel/project/project.h"

namespace korvanel::testing {

struct OracleTone {
  std::string track_id;
  double hz = 0.0;
  std::string columns;  // the strip values the track carries, for failure messages
};

const std::vector<OracleTone>& oracle_tones();

inline constexpr std::string_view kOracleSynthId = "K-synth";
inline constexpr double kOracleClipBeats = 48.0;

// The project, its WAV files written into `folder`.
project::Project oracle_project(const std::filesystem::path& folder);

// Track n's first clip as the page adds it.
project::AudioClip oracle_first_clip(const std::filesystem::path& folder);

// Edits of the project some rows open instead.
void solo_track(project::Project& project, std::string_view track_id);
void clear_sends(project::Project& project, std::string_view track_id);
// The track's folder named by "folderBusId" instead of "outputBusId".
void folder_by_folder_bus_id(project::Project& project, std::string_view track_id);

}  // namespace korvanel::testing
