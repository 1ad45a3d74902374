#pragma once

// Checks every ARA binding of the page's projection of the project and says, per binding, the
// status the page sees and, for a valid enabled binding, the plan its bridge runtime is built
// from. Validation never fails: every binding gets an outcome, in binding order.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "daw/plugin_api/plugin_identifier.h"
#include "korvanel/protocol/ara_bridge_records.h"
#include "korvanel/project/ara_document_archive.h"
#include "korvanel/project/ara_extension_binding.h"

namespace korvanel::ara {

using protocol::AraBridgeAudioClipProjection;
using protocol::AraBridgeProjectProjection;
using protocol::AraBridgeReasonCode;
using protocol::AraBridgeState;
using protocol::AraBridgeStatus;

// Statuses as every part of the ARA bridge builds them. A degraded status is recoverable
// unless its reason is one the user cannot fix inside the project.
bool is_recoverable_reason(AraBridgeReasonCode code);
AraBridgeStatus degraded_status(std::string binding_id, AraBridgeReasonCode code,
                                std::string message);
AraBridgeStatus connecting_status(std::string binding_id);
AraBridgeStatus active_status(std::string binding_id);
AraBridgeStatus disconnected_status(std::string binding_id);

// An archive kept in memory: its identity and its bytes, shared and never changed.
struct AraStoredArchive {
  project::AraArchiveIdentity identity;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;

  std::uint64_t size() const { return bytes == nullptr ? 0 : bytes->size(); }
  // Identities equal, bytes the same buffer or equal contents.
  bool operator==(const AraStoredArchive& other) const;
};

// A verified stored archive to restore into the plug-in.
using AraArchiveRestore = AraStoredArchive;

struct AraBridgePlanEntry {
  std::string binding_id;
  std::string effect_instance_id;
  daw::plugin::PluginIdentifier plugin_identifier;
  std::string instrument_track_id;
  std::string bridge_audio_track_id;
  std::string audio_clip_id;
  std::string document_name;
  std::optional<AraArchiveRestore> archive_restore;
  std::optional<AraBridgeStatus> archive_status;
  std::uint64_t effect_runtime_id = 0;

  // Whether a runtime built for one plan still serves the other: the document name and the
  // archive parts do not count.
  bool same_runtime_identity(const AraBridgePlanEntry& other) const;
  // Every field.
  bool operator==(const AraBridgePlanEntry&) const = default;
};

struct AraBindingOutcome {
  AraBridgeStatus status;
  std::optional<AraBridgePlanEntry> plan;  // only for a binding that passed every rule
};

// How often the projection names each binding id, each dedicated bridge track (enabled schema-1
// bridge bindings only) and each single effect on such a track. Keys are exact texts.
struct AraBindingCounts {
  std::unordered_map<std::string, std::size_t> binding_ids;
  std::unordered_map<std::string, std::size_t> bridge_tracks;
  std::unordered_map<std::string, std::size_t> effect_owners;
};

AraBindingCounts count_ara_bindings(const AraBridgeProjectProjection& projection);

// One outcome per binding, in the order of the projection's bindings.
std::vector<AraBindingOutcome> index_and_validate(const AraBridgeProjectProjection& projection);

AraBindingOutcome validate_ara_binding(const AraBridgeProjectProjection& projection,
                                       const AraBindingCounts& counts,
                                       const project::AraExtensionBinding& binding);

// Not empty after trimming Unicode white space, and no NUL byte anywhere.
bool is_valid_ara_id(std::string_view text);

AraBindingOutcome make_ara_binding_issue(const project::AraExtensionBinding& binding,
                                         std::string message);

struct AraArchiveStep {
  std::optional<AraArchiveRestore> restore;
  std::optional<AraBridgeStatus> status;
};

// What the binding's stored archive gives: a verified archive to restore, or a status saying
// that a fresh document will be opened.
AraArchiveStep restore_ara_binding_archive(const project::AraExtensionBinding& binding);

// "<project name> — <binding id>", or "ARA Bridge <binding id>" when the name (without NUL
// bytes, trimmed) is empty.
std::string ara_document_name(std::string_view project_name, std::string_view binding_id);

// Exactly one clip has the id; it sits on the bridge track and refers to a project file with a
// usable path.
bool bridge_clip_belongs_to_track(const std::vector<AraBridgeAudioClipProjection>& clips,
                                  std::string_view bridge_audio_track_id,
                                  std::string_view audio_clip_id);

}  // namespace korvanel::ara
