#pragma once

// The automation write-lock exchange between the page and the engine: the page sends the whole
// set of targets it is writing, built on the state it last saw (write epoch, project revision,
// lock revision); the engine installs it or says why not, and reports its state either way.
// The JSON forms of these records come with the page command that carries them.

#include <cstdint>
#include <variant>
#include <vector>

#include "korvanel/project/automation_target.h"

namespace korvanel::interface::commands {

inline constexpr std::uint64_t kAutomationWriteLockTargetLimit = 256;

struct AutomationWriteLockReplaceRequest {
  std::uint64_t epoch = 0;
  std::uint64_t project_revision = 0;
  std::uint64_t expected_revision = 0;
  std::vector<project::AutomationTarget> targets;
  bool operator==(const AutomationWriteLockReplaceRequest&) const = default;
};

enum class AutomationTargetResolveCode : std::uint8_t {
  unknown_kind,
  missing_param_id,
  unresolved_plugin,
  unresolved_return,
};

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
}  // namespace write_lock_reject

using AutomationWriteLockRejectReason =
    std::variant<write_lock_reject::NotPlaying, write_lock_reject::StaleEpoch,
                 write_lock_reject::StaleProject, write_lock_reject::RevisionConflict,
                 write_lock_reject::UnresolvedTarget, write_lock_reject::TooManyTargets>;

namespace write_lock_reply {
// The set was installed; `revision` is the new lock revision.
struct Applied {
  std::uint64_t epoch = 0;
  std::uint64_t revision = 0;
  bool operator==(const Applied&) const = default;
};
// Nothing changed; the engine's current state, on which the page builds its next request.
struct Rejected {
  std::uint64_t epoch = 0;
  std::uint64_t revision = 0;
  std::uint64_t project_revision = 0;
  AutomationWriteLockRejectReason reason;
  bool operator==(const Rejected&) const = default;
};
}  // namespace write_lock_reply

using AutomationWriteLockReply = std::variant<write_lock_reply::Applied, write_lock_reply::Rejected>;

}  // namespace korvanel::interface::commands
