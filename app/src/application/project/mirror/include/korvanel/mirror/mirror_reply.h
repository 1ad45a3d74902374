#pragma once

// What the mirror answers a delta batch or a snapshot with. A refused batch is one of these
// replies, not an error: the command still succeeds.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"

namespace korvanel::mirror {

// How much of what the engine plays a change can affect, lowest first; values compare by this
// order and a batch takes the highest of its changes.
enum class PlaybackImpact : std::uint8_t { none, parameter, timing, content, routing, graph };

constexpr auto json_enum(PlaybackImpact*) {
  return daw::json::enumeration<PlaybackImpact>(
      {"none", "parameter", "timing", "content", "routing", "graph"});
}

// Why a batch was refused. The values are the codes that application hands back for a failed
// change; kMirrorApplySucceeded stands for success.
enum class MirrorResyncReason : std::uint8_t {
  revision_gap = 0,
  session_mismatch = 1,
  before_mismatch = 2,
  invalid_delta = 3,
};

constexpr auto json_enum(MirrorResyncReason*) {
  return daw::json::enumeration<MirrorResyncReason>(
      {"revisionGap", "sessionMismatch", "beforeMismatch", "invalidDelta"});
}

inline constexpr std::uint8_t kMirrorApplySucceeded = 255;

constexpr std::uint8_t resync_reason_code(MirrorResyncReason reason) {
  return static_cast<std::uint8_t>(reason);
}

// The reason a code names; none for success and for codes no reason has.
constexpr std::optional<MirrorResyncReason> resync_reason_from_code(std::uint8_t code) {
  if (code > resync_reason_code(MirrorResyncReason::invalid_delta)) return std::nullopt;
  return static_cast<MirrorResyncReason>(code);
}

// The protocol version of every batch and snapshot the page sends.
inline constexpr std::uint32_t kMirrorProtocolVersion = 2;

struct MirrorApplied {
  std::string project_session_id;
  std::uint64_t revision = 0;
  PlaybackImpact playback_impact = PlaybackImpact::none;
  bool operator==(const MirrorApplied&) const = default;
};

constexpr auto json_record(MirrorApplied*) {
  using daw::json::field;
  using A = MirrorApplied;
  return daw::json::record<A>(
      "variant MirrorApplyReply::Applied", field("projectSessionId", &A::project_session_id),
      field("revision", &A::revision), field("playbackImpact", &A::playback_impact));
}

struct MirrorResyncRequired {
  std::string project_session_id;
  std::uint64_t expected_revision = 0;
  std::uint64_t received_base_revision = 0;
  MirrorResyncReason reason = MirrorResyncReason::revision_gap;
  bool operator==(const MirrorResyncRequired&) const = default;
};

constexpr auto json_record(MirrorResyncRequired*) {
  using daw::json::field;
  using R = MirrorResyncRequired;
  return daw::json::record<R>(
      "variant MirrorApplyReply::ResyncRequired", field("projectSessionId", &R::project_session_id),
      field("expectedRevision", &R::expected_revision),
      field("receivedBaseRevision", &R::received_base_revision), field("reason", &R::reason));
}

struct MirrorProtocolMismatch {
  std::uint32_t expected = kMirrorProtocolVersion;
  std::uint32_t received = 0;
  bool operator==(const MirrorProtocolMismatch&) const = default;
};

constexpr auto json_record(MirrorProtocolMismatch*) {
  using daw::json::field;
  using P = MirrorProtocolMismatch;
  return daw::json::record<P>("variant MirrorApplyReply::ProtocolMismatch",
                              field("expected", &P::expected), field("received", &P::received));
}

// Tagged by "status"; every key of a variant is always written, in declaration order.
using MirrorApplyReply = std::variant<MirrorApplied, MirrorResyncRequired, MirrorProtocolMismatch>;

constexpr auto json_tagged(MirrorApplyReply*) {
  return daw::json::tagged<MirrorApplyReply>("MirrorApplyReply", "status",
                                             {"applied", "resyncRequired", "protocolMismatch"});
}

// The compact JSON of a reply, as the command answers it.
std::string serialize_mirror_apply_reply(const MirrorApplyReply& reply);

}  // namespace korvanel::mirror
