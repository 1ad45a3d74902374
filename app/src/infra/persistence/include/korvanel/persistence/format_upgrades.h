#pragma once

// The upgrades of an older project document in its parsed JSON form, before it is read into
// records. Each is guarded by the format version the loader found and never changes
// "formatVersion"; none of them refuses a document: a place of an unexpected kind is passed
// over. The render contract versions of MIDI clips are repaired by the model library
// (render_contract_version.h).

#include <cstdint>
#include <optional>
#include <vector>

#include "daw/core/json/value.h"
#include "korvanel/protocol/project_load_records.h"

namespace korvanel::persistence {

// The format version of a document: the root's "formatVersion" when it is a non-negative
// integer that fits 64 bits; 1 in every other case (absent, null, a string, negative, 20.0,
// a root that is not an object).
std::uint64_t document_format_version(const daw::json::Value& root);

// The view settings documents up to format 17 kept inside themselves: collapsed track groups
// and folder buses (ids without repeats, in document order) and per-track fold mode, labels
// and score base pitch. None when the document carries none. Reads only.
std::optional<protocol::LegacyViewState> read_legacy_view_state(
    const daw::json::Value& root);

// Formats up to 2: tracks without "trackKind" become MIDI tracks, and the "clips" of each
// arrangement's clip-list entries become its "midiClips".
void upgrade_track_kinds_and_clip_lists(daw::json::Document& document);

// Formats up to 19: the clips kept on tracks move into the active arrangement (made when
// there is none), under "audioClips" for audio tracks and "midiClips" for the others.
void move_track_clips_into_arrangement(daw::json::Document& document);

// One "invalidAraArchive" warning per ARA binding whose stored archive does not have the
// version 1 shape. The binding stays as it is.
std::vector<protocol::ProjectLoadDiagnostic> ara_archive_shape_warnings(
    const daw::json::Value& root);

}  // namespace korvanel::persistence
