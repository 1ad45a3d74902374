#pragma once

// What decides whether a loaded project may be opened, and the one repair a load makes by
// itself. The ARA archive caps run on the parsed document right after the version gate; the
// others on the typed, upgraded project. All but the routing repair refuse with a text; saving
// runs the ARA caps and the MIDI processor limit again with the same texts.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/value.h"
#include "korvanel/project/project.h"

namespace korvanel::persistence {

inline constexpr std::uint64_t MAX_ARA_ARCHIVE_BYTES = 67108864;
inline constexpr std::uint64_t MAX_ARA_ARCHIVE_BASE64_BYTES = 89478488;
inline constexpr std::size_t MAX_MIDI_PROCESSORS_PER_TRACK = 16;
inline constexpr int MAX_CYCLE_SANITIZE_PASSES = 64;

// One archive against the caps; on success `total` (0 at the start of each project) grows by
// the archive's counted size: its declared length when the Base64 text has exactly that
// length's padded size, else the larger of the declared length and the Base64 text's size.
daw::Status check_ara_archive_sizes(std::string_view binding_id,
                                    std::optional<std::uint64_t> declared_bytes,
                                    std::uint64_t base64_bytes, std::uint64_t& total);

// Every binding of the document's "araExtensionBindings" whose "documentArchive" is an
// object, in list order; a binding without a string id is named "<unknown>".
daw::Status check_document_ara_archive_sizes(const daw::json::Value& root);

// The first instrument track holding more than 16 MIDI processors.
daw::Status check_midi_processor_limit(std::span<const project::Track> tracks);

// The first clip-list entry holding clips its track's kind cannot play.
daw::Status check_clip_kinds_match_tracks(const project::ProjectModel& model);

// The first audio or instrument track whose input names a logical port id that is empty or
// only white space.
daw::Status check_input_port_ids(std::span<const project::Track> tracks);

// Breaks circles of tracks feeding each other by giving one track of each its own source, at
// most 64 times, then logs every routing issue left. Never refuses.
void sanitize_routing_cycles(project::ProjectModel& model);

}  // namespace korvanel::persistence
