/*
 * Turns a project's ARA extension bindings into one outcome each: a status for the page and, only
 * when every check passes, a plan entry for building a runtime. count_ara_bindings first tallies
 * binding ids, dedicated bridge tracks and effect owners over the whole projection.
 * validate_ara_binding then checks one binding against those tallies in a fixed order, and the
 * first failure decides the degraded status. A stored document archive is verified while the plan
 * is built, so a bad archive degrades the status but still yields a plan, one with no restore.
 */
#include "korvanel/ara/binding_validation.h"

#include <algorithm>
#include <utility>

#include "daw/core/runtime_id.h"
#include "daw/core/utf8.h"

namespace korvanel::ara {
namespace {

// Only bindings whose schema_version equals this are validated further; any other value degrades
// as unsupported_schema.
constexpr std::uint32_t kCurrentSchema = 1;

// A key that was never tallied counts as zero, so it fails the "exactly one" checks just as a
// duplicate does.
std::size_t count_of(const std::unordered_map<std::string, std::size_t>& counts,
                     const std::string& key) {
  const auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

// The bridge track bindings that take part in the dedication and ownership counts.
bool counts_as_bridge(const project::AraExtensionBinding& binding) {
  // Disabled, other-schema and other-mode bindings are left out. Example: a disabled binding on
  // the same bridge track as an enabled one does not make that track count twice.
  return binding.enabled && binding.schema_version == kCurrentSchema &&
         binding.mode.kind() == project::AraBindingMode::Kind::Bridge;
}

// Linear search returning the first audio track with this id, or null; the pointer points into
// `projection` and is valid only while it lives.
const protocol::AraBridgeAudioTrackProjection* find_track(
    const AraBridgeProjectProjection& projection, const std::string& track_id) {
  for (const auto& track : projection.audio_tracks) {
    if (track.track_id == track_id) return &track;
  }
  return nullptr;
}

}  // namespace

// Schema, mode and missing ARA support are the only codes marked not recoverable; every other
// reason, archive and plug-in failures included, is marked recoverable.
bool is_recoverable_reason(AraBridgeReasonCode code) {
  return code != AraBridgeReasonCode::unsupported_schema &&
         code != AraBridgeReasonCode::unsupported_mode &&
         code != AraBridgeReasonCode::ara_unsupported;
}

// The status's final flag carries this code's recoverability; the constructors below fix it
// instead: false for connecting and active, true for disconnected.
AraBridgeStatus degraded_status(std::string binding_id, AraBridgeReasonCode code,
                                std::string message) {
  return {std::move(binding_id), AraBridgeState::degraded, code, std::move(message),
          is_recoverable_reason(code)};
}

AraBridgeStatus connecting_status(std::string binding_id) {
  return {std::move(binding_id), AraBridgeState::connecting, std::nullopt, std::nullopt, false};
}

AraBridgeStatus active_status(std::string binding_id) {
  return {std::move(binding_id), AraBridgeState::active, std::nullopt, std::nullopt, false};
}

AraBridgeStatus disconnected_status(std::string binding_id) {
  return {std::move(binding_id), AraBridgeState::disconnected, std::nullopt, std::nullopt, true};
}

// Identity is compared with ==, the bytes through project::same_contents.
bool AraStoredArchive::operator==(const AraStoredArchive& other) const {
  return identity == other.identity && project::same_contents(bytes, other.bytes);
}

// Fields not listed here, such as archive_status, may differ while two plans still name the same
// runtime.
bool AraBridgePlanEntry::same_runtime_identity(const AraBridgePlanEntry& other) const {
  return binding_id == other.binding_id && effect_instance_id == other.effect_instance_id &&
         effect_runtime_id == other.effect_runtime_id &&
         plugin_identifier == other.plugin_identifier &&
         instrument_track_id == other.instrument_track_id &&
         bridge_audio_track_id == other.bridge_audio_track_id &&
         audio_clip_id == other.audio_clip_id;
}

// binding_ids counts every binding whatever its state, while bridge_tracks and effect_owners count
// only bindings that counts_as_bridge accepts. An effect is tallied only when its track holds
// exactly one effect, the same condition validate_ara_binding checks before reading effect_owners.
// Example: enabled bindings A and B both on track T give bridge_tracks[T] = 2, and both fail the
// dedication check.
AraBindingCounts count_ara_bindings(const AraBridgeProjectProjection& projection) {
  AraBindingCounts counts;
  for (const auto& binding : projection.bindings) {
    ++counts.binding_ids[binding.id];
    if (!counts_as_bridge(binding)) continue;
    ++counts.bridge_tracks[binding.bridge_audio_track_id];
    const auto* track = find_track(projection, binding.bridge_audio_track_id);
    if (track != nullptr && track->effects.size() == 1) {
      ++counts.effect_owners[track->effects.front().id];
    }
  }
  return counts;
}

// The counts cover the whole projection before any binding is checked, so each binding also sees
// duplicates that come after it; outcomes come back one per binding, in projection order.
std::vector<AraBindingOutcome> index_and_validate(const AraBridgeProjectProjection& projection) {
  const AraBindingCounts counts = count_ara_bindings(projection);
  std::vector<AraBindingOutcome> outcomes;
  outcomes.reserve(projection.bindings.size());
  for (const auto& binding : projection.bindings) {
    outcomes.push_back(validate_ara_binding(projection, counts, binding));
  }
  return outcomes;
}

// Valid when daw::trim_unicode_white_space leaves something and the text holds no NUL byte; the
// text itself is kept as given.
bool is_valid_ara_id(std::string_view text) {
  return !daw::trim_unicode_white_space(text).empty() &&
         text.find('\0') == std::string_view::npos;
}

// Every structural failure after the schema, mode and enabled checks comes through here, so all of
// them share the recoverable invalid_binding code and none carries a plan.
AraBindingOutcome make_ara_binding_issue(const project::AraExtensionBinding& binding,
                                         std::string message) {
  return {degraded_status(binding.id, AraBridgeReasonCode::invalid_binding, std::move(message)),
          std::nullopt};
}

// Checks run in a fixed order and the first failure returns. Schema and mode come before enabled,
// so a disabled binding of another schema still reports unsupported_schema rather than
// disconnected.
AraBindingOutcome validate_ara_binding(const AraBridgeProjectProjection& projection,
                                       const AraBindingCounts& counts,
                                       const project::AraExtensionBinding& binding) {
  if (binding.schema_version != kCurrentSchema) {
    return {degraded_status(binding.id, AraBridgeReasonCode::unsupported_schema,
                            "ARA binding schema " + std::to_string(binding.schema_version) +
                                " is unsupported; current schema is " +
                                std::to_string(kCurrentSchema)),
            std::nullopt};
  }
  if (binding.mode.kind() != project::AraBindingMode::Kind::Bridge) {
    return {degraded_status(binding.id, AraBridgeReasonCode::unsupported_mode,
                            "ARA binding mode is unsupported"),
            std::nullopt};
  }
  // A disabled binding is reported disconnected with no plan, and its ids, tracks and effect are
  // not checked.
  if (!binding.enabled) return {disconnected_status(binding.id), std::nullopt};
  if (!is_valid_ara_id(binding.id) || !is_valid_ara_id(binding.instrument_track_id) ||
      !is_valid_ara_id(binding.bridge_audio_track_id) || !is_valid_ara_id(binding.audio_clip_id)) {
    return make_ara_binding_issue(binding,
                                  "ARA binding IDs must be non-empty and must not contain NUL");
  }
  // binding_ids counts every binding, so an id shared with any other binding, even a disabled one,
  // fails here.
  if (count_of(counts.binding_ids, binding.id) != 1) {
    return make_ara_binding_issue(binding, "ARA binding ID must be unique within the Project");
  }
  // Only bridge-counting bindings were tallied and this binding is one, so a count other than one
  // means another enabled current-schema bridge binding names the same track.
  if (count_of(counts.bridge_tracks, binding.bridge_audio_track_id) != 1) {
    return make_ara_binding_issue(binding, "ARA bridge AudioTrack must be dedicated to one binding");
  }
  const auto& instruments = projection.instrument_track_ids;
  if (std::find(instruments.begin(), instruments.end(), binding.instrument_track_id) ==
      instruments.end()) {
    return make_ara_binding_issue(binding, "ARA binding target InstrumentTrack does not exist");
  }
  const auto* track = find_track(projection, binding.bridge_audio_track_id);
  if (track == nullptr) {
    return make_ara_binding_issue(binding, "ARA bridge AudioTrack does not exist");
  }
  if (track->effects.size() != 1) {
    return make_ara_binding_issue(binding, "ARA bridge AudioTrack must contain exactly one effect");
  }
  const auto& effect = track->effects.front();
  if (!is_valid_ara_id(effect.id)) {
    return make_ara_binding_issue(
        binding, "ARA effect instance ID must be non-empty and must not contain NUL");
  }
  if (!(effect.identifier == binding.plugin_identifier)) {
    return make_ara_binding_issue(binding,
                                  "ARA binding PluginIdentifier does not match the bridge effect");
  }
  // The track holds exactly one effect and is dedicated to this binding, so a count above one
  // means another binding's single-effect bridge track holds an effect with the same id.
  if (count_of(counts.effect_owners, effect.id) != 1) {
    return make_ara_binding_issue(binding,
                                  "ARA effect instance must be owned by exactly one binding");
  }
  if (!bridge_clip_belongs_to_track(projection.audio_clips, binding.bridge_audio_track_id,
                                    binding.audio_clip_id)) {
    return make_ara_binding_issue(
        binding, "ARA bridge AudioClip does not belong to the dedicated AudioTrack");
  }

  // The status is copied out of archive.status before the plan moves it. An archive problem does
  // not stop the binding: the status is the archive's degraded one, and the plan is still built
  // with no restore.
  AraArchiveStep archive = restore_ara_binding_archive(binding);
  AraBridgeStatus status = archive.status ? *archive.status : connecting_status(binding.id);
  // The effect runtime id is derived from the effect instance id text through
  // daw::runtime_id_from_str.
  AraBridgePlanEntry plan{binding.id,
                          effect.id,
                          effect.identifier,
                          binding.instrument_track_id,
                          binding.bridge_audio_track_id,
                          binding.audio_clip_id,
                          ara_document_name(projection.project_name, binding.id),
                          std::move(archive.restore),
                          std::move(archive.status),
                          daw::runtime_id_from_str(effect.id)};
  return {std::move(status), std::move(plan)};
}

// No archive gives an empty step, no restore and no status, so the caller falls back to
// connecting. An unreadable payload schema degrades as archive_incompatible, and a failed
// verification as archive_corrupt with the formatted error in the message; neither returns a
// restore. Only verified bytes are handed on, in a shared immutable buffer alongside the archive
// identity.
AraArchiveStep restore_ara_binding_archive(const project::AraExtensionBinding& binding) {
  if (!binding.document_archive) return {};
  const project::AraDocumentArchive* archive = binding.document_archive->typed_archive();
  if (archive == nullptr) {
    return {std::nullopt,
            degraded_status(
                binding.id, AraBridgeReasonCode::archive_incompatible,
                "ARA archive uses an unsupported payload schema; a fresh document will be opened")};
  }
  auto bytes = project::verify_ara_document_archive(*archive);
  if (!bytes) {
    return {std::nullopt,
            degraded_status(binding.id, AraBridgeReasonCode::archive_corrupt,
                            "ARA archive could not be verified (" +
                                project::format_ara_archive_error(bytes.error()) +
                                "); a fresh document will be opened")};
  }
  return {AraArchiveRestore{archive->identity(), std::make_shared<const std::vector<std::uint8_t>>(
                                                     std::move(bytes).value())},
          std::nullopt};
}

// NUL bytes are dropped before trimming, and a name that ends up empty falls back to a fixed
// prefix. Example: project "Song" and binding "b1" give "Song", the separator and "b1"; a project
// name of only NUL gives "ARA Bridge b1".
std::string ara_document_name(std::string_view project_name, std::string_view binding_id) {
  std::string without_nul;
  without_nul.reserve(project_name.size());
  for (const char c : project_name) {
    if (c != '\0') without_nul.push_back(c);
  }
  const std::string_view name = daw::trim_unicode_white_space(without_nul);
  if (name.empty()) return "ARA Bridge " + std::string(binding_id);
  return std::string(name) + " \xE2\x80\x94 " + std::string(binding_id);
}

// The clip id must occur exactly once among all clips: a second match returns false at once,
// whatever track either clip sits on. The single match must then lie on the dedicated track, have
// source "project" and a path that passes is_valid_ara_id.
bool bridge_clip_belongs_to_track(const std::vector<AraBridgeAudioClipProjection>& clips,
                                  std::string_view bridge_audio_track_id,
                                  std::string_view audio_clip_id) {
  const AraBridgeAudioClipProjection* match = nullptr;
  for (const auto& clip : clips) {
    if (clip.clip_id != audio_clip_id) continue;
    if (match != nullptr) return false;
    match = &clip;
  }
  return match != nullptr && match->track_id == bridge_audio_track_id &&
         match->source == "project" && is_valid_ara_id(match->path);
}

}  // namespace korvanel::ara
