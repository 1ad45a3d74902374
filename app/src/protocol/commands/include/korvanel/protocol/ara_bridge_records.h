#pragma once

// Records of the ARA family: the page's projection of the project for the ARA bridge, the
// bindings whose document archives to capture, the bridge status that the configuration
// answers and raises as "ara:bridge-status", and the bridge media reply with its rejection.
// The binding, archive and capture-result records are the project model's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/reply.h"
#include "daw/plugin_api/plugin_identifier.h"
#include "korvanel/project/ara_extension_binding.h"
#include "korvanel/project/audio_file_ref.h"

namespace korvanel::protocol {

inline constexpr std::string_view kAraBridgeStatusEvent = "ara:bridge-status";

// One effect plug-in instance on an audio track.
struct AraBridgeEffectProjection {
  std::string id;
  daw::plugin::PluginIdentifier identifier;
  bool operator==(const AraBridgeEffectProjection&) const = default;
};

constexpr auto json_record(AraBridgeEffectProjection*) {
  using daw::json::field;
  return daw::json::record<AraBridgeEffectProjection>(
      "AraBridgeEffectProjection", field("id", &AraBridgeEffectProjection::id),
      field("identifier", &AraBridgeEffectProjection::identifier));
}

struct AraBridgeAudioTrackProjection {
  std::string track_id;
  std::vector<AraBridgeEffectProjection> effects;
  bool operator==(const AraBridgeAudioTrackProjection&) const = default;
};

constexpr auto json_record(AraBridgeAudioTrackProjection*) {
  using daw::json::field;
  return daw::json::record<AraBridgeAudioTrackProjection>(
      "AraBridgeAudioTrackProjection", field("trackId", &AraBridgeAudioTrackProjection::track_id),
      field("effects", &AraBridgeAudioTrackProjection::effects));
}

// One audio clip with the two texts of its file reference, taken as they are.
struct AraBridgeAudioClipProjection {
  std::string clip_id;
  std::string track_id;
  std::string source;
  std::string path;
  bool operator==(const AraBridgeAudioClipProjection&) const = default;
};

constexpr auto json_record(AraBridgeAudioClipProjection*) {
  using daw::json::field;
  using C = AraBridgeAudioClipProjection;
  return daw::json::record<C>("AraBridgeAudioClipProjection", field("clipId", &C::clip_id),
                              field("trackId", &C::track_id), field("source", &C::source),
                              field("path", &C::path));
}

// Argument `projection` of ara_bridge_configure_project. Each binding is an object only.
struct AraBridgeProjectProjection {
  std::string project_name;
  std::vector<project::AraExtensionBinding> bindings;
  std::vector<std::string> instrument_track_ids;
  std::vector<AraBridgeAudioTrackProjection> audio_tracks;
  std::vector<AraBridgeAudioClipProjection> audio_clips;
  bool operator==(const AraBridgeProjectProjection&) const = default;
};

constexpr auto json_record(AraBridgeProjectProjection*) {
  using daw::json::field;
  using P = AraBridgeProjectProjection;
  return daw::json::record<P>(
      "AraBridgeProjectProjection", field("projectName", &P::project_name),
      field("bindings", &P::bindings), field("instrumentTrackIds", &P::instrument_track_ids),
      field("audioTracks", &P::audio_tracks), field("audioClips", &P::audio_clips));
}

// Element of the argument `bindings` of plugin_ara_capture_archives. The mode is open: any
// text other than "full" and "bridge" is kept as it came, for the ARA side to report.
struct AraArchiveCaptureBinding {
  std::string binding_id;
  bool enabled = false;
  project::AraBindingMode mode;
  std::uint32_t schema_version = 0;
  std::uint64_t existing_archive_byte_length = 0;
  bool operator==(const AraArchiveCaptureBinding&) const = default;
};

constexpr auto json_record(AraArchiveCaptureBinding*) {
  using daw::json::field;
  using B = AraArchiveCaptureBinding;
  return daw::json::record<B>(
      "AraArchiveCaptureBinding", field("bindingId", &B::binding_id), field("enabled", &B::enabled),
      field("mode", &B::mode), field("schemaVersion", &B::schema_version),
      field("existingArchiveByteLength", &B::existing_archive_byte_length).or_default());
}

enum class AraBridgeState : std::uint8_t { connecting, active, degraded, disconnected };

constexpr auto json_enum(AraBridgeState*) {
  return daw::json::enumeration<AraBridgeState>(
      {"connecting", "active", "degraded", "disconnected"});
}

enum class AraBridgeReasonCode : std::uint8_t {
  unsupported_schema,
  unsupported_mode,
  invalid_binding,
  plugin_unavailable,
  ara_unsupported,
  bind_failed,
  model_failed,
  archive_corrupt,
  archive_incompatible,
  runtime_unavailable,
};

constexpr auto json_enum(AraBridgeReasonCode*) {
  return daw::json::enumeration<AraBridgeReasonCode>(
      {"unsupportedSchema", "unsupportedMode", "invalidBinding", "pluginUnavailable",
       "araUnsupported", "bindFailed", "modelFailed", "archiveCorrupt", "archiveIncompatible",
       "runtimeUnavailable"});
}

// One binding's bridge; element of the configuration's reply and payload of
// "ara:bridge-status", written alike. The reason and the message are left out when none.
struct AraBridgeStatus {
  std::string binding_id;
  AraBridgeState state = AraBridgeState::disconnected;
  std::optional<AraBridgeReasonCode> reason_code;
  std::optional<std::string> message;
  bool recoverable = false;
  bool operator==(const AraBridgeStatus&) const = default;
};

constexpr auto json_record(AraBridgeStatus*) {
  using daw::json::field;
  using S = AraBridgeStatus;
  return daw::json::record<S>(
      "AraBridgeStatus", field("bindingId", &S::binding_id), field("state", &S::state),
      field("reasonCode", &S::reason_code).skip_if_none(),
      field("message", &S::message).skip_if_none(), field("recoverable", &S::recoverable));
}

daw::Result<daw::json::EventMessage> ara_bridge_status_event(const AraBridgeStatus& payload);

// Reply of ara_prepare_bridge_media.
struct AraBridgeMediaReply {
  std::string absolute_path;
  project::AudioFileRef audio_file;  // source "project", no hash
  std::uint32_t sample_rate = 0;
  std::uint16_t channel_count = 0;
  std::uint64_t frame_count = 0;
  bool reused = false;  // the file was already there with the expected content
  bool operator==(const AraBridgeMediaReply&) const = default;
};

constexpr auto json_record(AraBridgeMediaReply*) {
  using daw::json::field;
  using R = AraBridgeMediaReply;
  return daw::json::record<R>("AraBridgeMediaReply", field("absolutePath", &R::absolute_path),
                              field("audioFile", &R::audio_file),
                              field("sampleRate", &R::sample_rate),
                              field("channelCount", &R::channel_count),
                              field("frameCount", &R::frame_count), field("reused", &R::reused));
}

// Why the bridge media could not be prepared, in the order of the media error's kinds.
enum class AraBridgeMediaErrorCode : std::uint8_t {
  invalid_project_path,
  invalid_binding_id,
  invalid_sample_rate,
  filesystem,
};

constexpr auto json_enum(AraBridgeMediaErrorCode*) {
  return daw::json::enumeration<AraBridgeMediaErrorCode>(
      {"invalidProjectPath", "invalidBindingId", "invalidSampleRate", "filesystem"});
}

// The object ara_prepare_bridge_media rejects with: {"code", "message"}.
struct AraBridgeMediaErrorReply {
  AraBridgeMediaErrorCode code = AraBridgeMediaErrorCode::filesystem;
  std::string message;  // the media error's own text
  bool operator==(const AraBridgeMediaErrorReply&) const = default;
};

constexpr auto json_record(AraBridgeMediaErrorReply*) {
  using daw::json::field;
  return daw::json::record<AraBridgeMediaErrorReply>(
      "AraBridgeMediaErrorReply", field("code", &AraBridgeMediaErrorReply::code),
      field("message", &AraBridgeMediaErrorReply::message));
}

// The command's answer: the reply, or the rejection object built as an in-memory value.
daw::json::CommandReply ara_prepare_bridge_media_reply(
    const daw::Expected<AraBridgeMediaReply, AraBridgeMediaErrorReply>& outcome);

}  // namespace korvanel::protocol
