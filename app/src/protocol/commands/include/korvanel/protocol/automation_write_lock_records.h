#pragma once

// The automation write-lock exchange between the page and the engine: the page sends the whole
// set of targets it is writing, built on the state it last saw (write epoch, project revision,
// lock revision); the engine installs it or says why not, and reports its state either way.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "korvanel/project/automation_target.h"

namespace korvanel::protocol {

inline constexpr std::uint64_t kAutomationWriteLockTargetLimit = 256;

struct AutomationWriteLockReplaceRequest {
  std::uint64_t epoch = 0;
  std::uint64_t project_revision = 0;
  std::uint64_t expected_revision = 0;
  std::vector<project::AutomationTarget> targets;
  bool operator==(const AutomationWriteLockReplaceRequest&) const = default;
};

// Every key required, null refused; the array form has exactly four values.
constexpr auto json_record(AutomationWriteLockReplaceRequest*) {
  using daw::json::field;
  using R = AutomationWriteLockReplaceRequest;
  return daw::json::record<R>("AutomationWriteLockReplaceRequest", field("epoch", &R::epoch),
                              field("projectRevision", &R::project_revision),
                              field("expectedRevision", &R::expected_revision),
                              field("targets", &R::targets));
}

enum class AutomationTargetResolveCode : std::uint8_t {
  unknown_kind,
  missing_param_id,
  unresolved_plugin,
  unresolved_return,
};
constexpr auto json_enum(AutomationTargetResolveCode*) {
  return daw::json::enumeration<AutomationTargetResolveCode>(
      {"unknownKind", "missingParamId", "unresolvedPlugin", "unresolvedReturn"});
}

namespace write_lock_reject {
struct NotPlaying {
  bool operator==(const NotPlaying&) const = default;
};
struct StaleEpoch {
  bool operator==(const StaleEpoch&) const = default;
};
struct StaleProject {
  bool operator==(const StaleProject&) const = default;
};
struct RevisionConflict {
  bool operator==(const RevisionConflict&) const = default;
};
struct UnresolvedTarget {
  std::uint64_t index = 0;
  AutomationTargetResolveCode code = AutomationTargetResolveCode::unknown_kind;
  bool operator==(const UnresolvedTarget&) const = default;
};
struct TooManyTargets {
  std::uint64_t limit = kAutomationWriteLockTargetLimit;
  bool operator==(const TooManyTargets&) const = default;
};

constexpr auto json_record(NotPlaying*) {
  return daw::json::record<NotPlaying>("variant AutomationWriteLockRejectReason::NotPlaying");
}
constexpr auto json_record(StaleEpoch*) {
  return daw::json::record<StaleEpoch>("variant AutomationWriteLockRejectReason::StaleEpoch");
}
constexpr auto json_record(StaleProject*) {
  return daw::json::record<StaleProject>("variant AutomationWriteLockRejectReason::StaleProject");
}
constexpr auto json_record(RevisionConflict*) {
  return daw::json::record<RevisionConflict>(
      "variant AutomationWriteLockRejectReason::RevisionConflict");
}
constexpr auto json_record(UnresolvedTarget*) {
  using daw::json::field;
  return daw::json::record<UnresolvedTarget>(
      "variant AutomationWriteLockRejectReason::UnresolvedTarget",
      field("index", &UnresolvedTarget::index), field("code", &UnresolvedTarget::code));
}
constexpr auto json_record(TooManyTargets*) {
  using daw::json::field;
  return daw::json::record<TooManyTargets>(
      "variant AutomationWriteLockRejectReason::TooManyTargets",
      field("limit", &TooManyTargets::limit));
}
}  // namespace write_lock_reject

// Tagged by "kind", in this order.
using AutomationWriteLockRejectReason =
    std::variant<write_lock_reject::NotPlaying, write_lock_reject::StaleEpoch,
                 write_lock_reject::StaleProject, write_lock_reject::RevisionConflict,
                 write_lock_reject::UnresolvedTarget, write_lock_reject::TooManyTargets>;
// Beside the alternatives, where the JSON codec looks for it.
namespace write_lock_reject {
constexpr auto json_tagged(AutomationWriteLockRejectReason*) {
  return daw::json::tagged<AutomationWriteLockRejectReason>(
      "AutomationWriteLockRejectReason", "kind",
      {"notPlaying", "staleEpoch", "staleProject", "revisionConflict", "unresolvedTarget",
       "tooManyTargets"});
}
}  // namespace write_lock_reject

namespace write_lock_reply {
// The set was installed; `revision` is the new lock revision.
struct Applied {
  std::uint64_t epoch = 0;
  std::uint64_t revision = 0;
  bool operator==(const Applied&) const = default;
};
constexpr auto json_record(Applied*) {
  using daw::json::field;
  return daw::json::record<Applied>("variant AutomationWriteLockReply::Applied",
                                    field("epoch", &Applied::epoch),
                                    field("revision", &Applied::revision));
}
// Nothing changed; the engine's current state, on which the page builds its next request.
struct Rejected {
  std::uint64_t epoch = 0;
  std::uint64_t revision = 0;
  std::uint64_t project_revision = 0;
  AutomationWriteLockRejectReason reason;
  bool operator==(const Rejected&) const = default;
};
constexpr auto json_record(Rejected*) {
  using daw::json::field;
  return daw::json::record<Rejected>(
      "variant AutomationWriteLockReply::Rejected", field("epoch", &Rejected::epoch),
      field("revision", &Rejected::revision), field("projectRevision", &Rejected::project_revision),
      field("reason", &Rejected::reason));
}
}  // namespace write_lock_reply

// Tagged by "status"; every key of a variant is always written, in declaration order.
using AutomationWriteLockReply =
    std::variant<write_lock_reply::Applied, write_lock_reply::Rejected>;
namespace write_lock_reply {
constexpr auto json_tagged(AutomationWriteLockReply*) {
  return daw::json::tagged<AutomationWriteLockReply>("AutomationWriteLockReply", "status",
                                                     {"applied", "rejected"});
}
}  // namespace write_lock_reply

}  // namespace korvanel::protocol
