#pragma once

// Reading protocol records the way the page sends them (a parsed command argument) and the
// small document records the changes carry.

#include <gtest/gtest.h>

#include <cstddef>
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
inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> parts) {
  std::string out;
  auto part = parts.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' &&
        part != parts.end()) {
      out += *part++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// One change as it stands in a batch's "changes".
inline daw::Result<ProjectDeltaChange> read_change(std::string_view text) {
  return read_in<ProjectDeltaChange>(ReadMode::parsed, text);
}

struct ChangeErrorCase {
  std::string text;
  std::string_view error;
};

inline void expect_change_errors(std::initializer_list<ChangeErrorCase> cases) {
  for (const ChangeErrorCase& c : cases) {
    const auto change = read_change(c.text);
    ASSERT_FALSE(change) << c.text;
    EXPECT_EQ(change.error(), c.error) << c.text;
  }
}

}  // namespace korvanel::mirror::testing
