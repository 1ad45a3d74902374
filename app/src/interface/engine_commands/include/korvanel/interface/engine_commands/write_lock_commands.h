#pragma once

// automation_replace_write_locks {request} -> the engine's write-lock reply as JSON:
//   {"status":"applied","epoch","revision"} or
//   {"status":"rejected","epoch","revision","projectRevision","reason"}.
// Asynchronous: the request goes to the engine thread with a one-answer channel, and a
// blocking worker waits at most two seconds for the answer.
//
// A time-out does not mean the locks were not replaced: the engine may still apply the
// request after the command has given up ("automation write-lock apply timed out"). The page
// then learns the outcome from the next transport snapshot, whose automationWriteEpoch and
// automationWriteLockRevision carry any applied change, and builds its next request on those.

#include <chrono>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/protocol/automation_write_lock_records.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/runtime/engine/engine.h"

namespace korvanel::interface::engine_commands {

inline constexpr std::chrono::seconds kWriteLockApplyTimeout{2};
inline constexpr std::string_view kWriteLockApplyTimedOut = "automation write-lock apply timed out";
inline constexpr std::string_view kWriteLockEngineDisconnected =
    "engine worker disconnected before automation write-lock apply";

// Answers the engine's reply as the write-lock reply JSON.
dispatch::Task<daw::Result<protocol::AutomationWriteLockReply>> automation_replace_write_locks_body(
    runtime::Engine& engine, protocol::AutomationWriteLockReplaceRequest request,
    dispatch::AppHandle& app);

inline constexpr auto kAutomationReplaceWriteLocks = dispatch::async_command(
    "automation_replace_write_locks", &automation_replace_write_locks_body,
    dispatch::state<runtime::Engine>("engine"),
    dispatch::arg<protocol::AutomationWriteLockReplaceRequest>("request"), dispatch::app());

}  // namespace korvanel::interface::engine_commands
