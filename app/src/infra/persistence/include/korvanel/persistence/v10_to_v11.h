#pragma once

// The format 10 to 11 migration. Documents up to format 10 carried hardware audio routing:
// an "audioEngineConfig" naming the output device with explicit hardware outputs per mixer
// owner, and track inputs of kind "audioInterface" naming an input device and channels. From
// format 11 on a document names logical ports only: "mixerRouting" maps owners to logical
// output ports and a track's input names a logical input port.
//
// The migration rewrites the document into that form and proposes, as a routing patch, the
// ports it made with the device bindings it could establish against the inventory of the
// loading machine. Every legacy setting that stays unbound still gets its port (a version-2
// id) and a warning. Three things refuse the document: a root that is not an object, an
// audio-interface input on a track without an id, and two audio tracks of one id with such
// inputs; the document is then left partly rewritten for the caller to discard.

#include <span>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/value.h"
#include "korvanel/protocol/project_load_records.h"

namespace korvanel::persistence {

struct LegacyRoutingMigration {
  protocol::DeviceRoutingPatch patch;
  // In the order they arise: the master, then the hardware outputs by owner id, then the
  // inputs in track order.
  std::vector<protocol::ProjectLoadDiagnostic> diagnostics;
};

// `snapshot` is the document as parsed, before any upgrade step; it only names the project
// scope of the port ids.
daw::Result<LegacyRoutingMigration> migrate_v10_to_v11(
    daw::json::Document& document, const daw::json::Value& snapshot,
    std::span<const protocol::ProjectMigrationDevice> inventory);

}  // namespace korvanel::persistence
