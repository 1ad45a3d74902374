#pragma once

// The render contract version of MIDI clips as project files are opened. A file may carry a
// version this program does not know; before the document is read into records, such a
// version becomes 1 when the clip holds anything its generator code produced and is dropped
// otherwise. Versions 1 and 2 are left alone, and so is a clip without a version (older
// formats give those theirs on the typed records).

#include <cstddef>
#include <cstdint>

#include "daw/core/json/value.h"

namespace korvanel::project {

inline constexpr bool is_supported_render_contract_version(std::uint8_t version) {
  return version == 1 || version == 2;
}

// Repairs "renderContractVersion" in every MIDI clip of the document: the clips of each
// arrangement's "clipsByTrack" entries ("midiClips") and those of older documents under each
// track's "clips". A version that is not the JSON integer 1 or 2 (null, 2.0 and 7 included)
// becomes 1 when one of "code", "renderedNotes", "renderedCcLanes" and "renderSnapshot" is
// present and not null; otherwise the key is removed. A clip, an entry or an arrangement
// given as an array is repaired by position; there a removed version becomes null. A clip
// object that repeats the key is left for the reader to refuse.
//
// Only the containers on the path to a changed clip are rebuilt (in the document's arena);
// every untouched subtree is shared with the old root, and a document that needs no repair
// is left exactly as it was. Returns the number of clips changed.
std::size_t repair_render_contract_versions(daw::json::Document& document);

}  // namespace korvanel::project
