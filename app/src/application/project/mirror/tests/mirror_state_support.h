#pragma once

// The small project the mirror tests start from (tests/data/mirror_project.json) and batches
// built from the JSON of their changes, read the way the page sends them.

#include <cstdint>
#include <string>
#include <string_view>

#include "korvanel/mirror/delta_batch.h"
#include "korvanel/mirror/project_mirror.h"
#include "korvanel/project/project.h"

namespace korvanel::mirror::testing {

std::string fixture_text(const std::string& name = "mirror_project.json");

project::Project read_project(std::string_view text);

project::Project fixture_project();

inline constexpr std::string_view kSession = "session-1";

// A batch of the fixture's session from base to base + 1 holding `changes` (a JSON array).
ProjectDeltaBatch batch_of(std::string_view changes, std::uint64_t base = 0,
                           std::string_view transaction = "tx");

ProjectMirror fixture_mirror(std::uint64_t revision = 0);

// Notes and tracks of the fixture as the page writes them in images.
inline constexpr std::string_view kN1 =
    R"({"id": "n1", "startBeat": 0.0, "pitch": 36, "velocity": 100, "lengthBeats": 1.0})";
inline constexpr std::string_view kN2 =
    R"({"id": "n2", "startBeat": 1.0, "pitch": 38, "velocity": 90, "lengthBeats": 1.0})";
inline constexpr std::string_view kN3 =
    R"({"id": "n3", "startBeat": 2.0, "pitch": 42, "velocity": 80, "lengthBeats": 0.5})";
inline constexpr std::string_view kTrackA =
    R"({"trackKind": "midi", "id": "A", "name": "Drums", "color": "#111111", "keyLabels": {"36": "Kick", "38": "Snare"}})";
inline constexpr std::string_view kTrackC =
    R"({"trackKind": "audio", "id": "C", "name": "Vox", "color": "#333333"})";
inline constexpr std::string_view kClipM2 =
    R"({"id": "m2", "startBeat": 4.0, "lengthBeats": 4.0, "notes": []})";
inline constexpr std::string_view kClipA1 =
    R"({"id": "a1", "startBeat": 0.0, "lengthBeats": 8.0, "audioFile": {"source": "project", "path": "vox.wav"}})";

std::string track_ids(const project::Project& project);

}  // namespace korvanel::mirror::testing
