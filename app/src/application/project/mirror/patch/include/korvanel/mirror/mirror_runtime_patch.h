#pragma once

// What the mirror hands the engine thread after a committed batch: the smallest recompile
// that covers the batch. The targeted patches carry the committed project itself (a shared,
// never again changed value); a full compile carries a copy of its own whose clip lists are
// still shared. Needs the project model only, so the engine can include it without the
// mirror.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvanel/project/project.h"
#include "korvanel/project/shared_record.h"

namespace korvanel::mirror {

// One MIDI clip whose notes the engine recompiles.
struct MidiClipTarget {
  std::string track_id;  // the track that holds the clip now
  std::string clip_id;
  // The track that held the clip before, when the batch moved it to another track.
  std::optional<std::string> previous_track_id;
  bool removed = false;  // the clip no longer exists
  bool operator==(const MidiClipTarget&) const = default;
};

// The engine's name for the same record.
using MidiClipPatchItem = MidiClipTarget;

using SharedProjectRecord = project::SharedRecord<project::Project>;

namespace runtime_patch {

// Nothing for the engine to do; the engine is not contacted.
struct NoChange {
  bool operator==(const NoChange&) const = default;
};

// The whole runtime compiled again from this copy.
struct RuntimeCompile {
  project::Project project;
};

struct MidiPatch {
  std::vector<MidiClipTarget> targets;
  SharedProjectRecord project;
};

// The automation of these clips, in batch order (repeats kept).
struct AutomationPatch {
  std::vector<std::string> clip_ids;
  SharedProjectRecord project;
};

// The per-track runtime records (inputs, arming, automation mode) rebuilt.
struct InputProjection {
  SharedProjectRecord project;
};

}  // namespace runtime_patch

using MirrorRuntimePatch =
    std::variant<runtime_patch::NoChange, runtime_patch::RuntimeCompile, runtime_patch::MidiPatch,
                 runtime_patch::AutomationPatch, runtime_patch::InputProjection>;

// The engine's answer when it cannot apply a patch, by variant; empty for NoChange, which is
// never sent.
inline constexpr std::array<std::string_view, std::variant_size_v<MirrorRuntimePatch>>
    kMirrorPatchRejections{
        "",
        "project mirror runtime compile was rejected",
        "project mirror MIDI patch was rejected",
        "project mirror automation patch was rejected",
        "project mirror input projection patch was rejected",
    };

inline std::string_view mirror_patch_rejection(const MirrorRuntimePatch& patch) {
  return kMirrorPatchRejections[patch.index()];
}

}  // namespace korvanel::mirror
