#pragma once

// Reading protocol records the way the page sends them (a parsed command argument) and the
// small document records the changes carry.

#include <initializer_list>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "json_read_support.h"
#include "korvanel/mirror/delta_batch.h"

namespace korvanel::mirror::testing {

using daw::json::ReadMode;
using korvanel::testing::read_in;

inline constexpr std::string_view kTrack =
    R"({"trackKind": "midi", "id": "t1", "name": "T", "color": "#fff"})";
inline constexpr std::string_view kArrangement = R"({"id": "arr", "name": "Main", "kind": "main"})";
inline constexpr std::string_view kMidiClip =
    R"({"id": "c1", "startBeat": 0, "lengthBeats": 4, "notes": []})";
inline constexpr std::string_view kAudioClip =
    R"({"id": "c1", "startBeat": 0, "lengthBeats": 4, "audioFile": {"source": "app", "path": "t.wav"}})";
inline constexpr std::string_view kAutomationClip =
    R"({"id": "c1", "target": {"trackId": "t1", "kind": "gain"}, "startBeat": 0, "lengthBeats": 4, "points": []})";
inline constexpr std::string_view kNote =
    R"({"id": "n1", "pitch": 60, "velocity": 100, "startBeat": 0, "lengthBeats": 1})";

// Fills each "%s" of `pattern` with the next of `parts`.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> parts);

// One change as it stands in a batch's "changes".
daw::Result<ProjectDeltaChange> read_change(std::string_view text);

struct ChangeErrorCase {
  std::string text;
  std::string_view error;
};

void expect_change_errors(std::initializer_list<ChangeErrorCase> cases);

}  // namespace korvanel::mirror::testing
