/*
 * Declares the transport and engine rows as one constant table and returns them as a span. It
 * covers play, pause, seek and stop on both the audio_transport and transport command sets, loop
 * and initial snapshot, live note and program change sends, and the automation read and write-lock
 * commands.
 */
#include "command_rows.h"

#include "korvanel/interface/engine_commands/transport_commands.h"
#include "korvanel/interface/engine_commands/transport_wait_commands.h"
#include "korvanel/interface/engine_commands/write_lock_commands.h"

namespace korvanel::interface::command_table {
namespace {

// The family is set per row, not by header. transport_stop, transport_load_project_and_seek and
// automation_replace_write_locks are filed under engine, while audio_transport_stop and the other
// engine_commands rows stay under transport, as the test's table expects.
constexpr dispatch::CommandEntry kRows[] = {
    // transport
    dispatch::declared<engine_commands::kAudioTransportPlay>("transport"),
    dispatch::declared<engine_commands::kAudioTransportPause>("transport"),
    dispatch::declared<engine_commands::kAudioTransportSeek>("transport"),
    dispatch::declared<engine_commands::kAudioTransportStop>("transport"),
    dispatch::declared<engine_commands::kTransportDispatch>("transport"),
    dispatch::declared<engine_commands::kTransportPlay>("transport"),
    dispatch::declared<engine_commands::kTransportPause>("transport"),
    dispatch::declared<engine_commands::kTransportSeek>("transport"),
    dispatch::declared<engine_commands::kTransportSetLoop>("transport"),
    dispatch::declared<engine_commands::kTransportInitialSnapshot>("transport"),
    dispatch::declared<engine_commands::kEnginePlayNote>("transport"),
    dispatch::declared<engine_commands::kEngineStopNote>("transport"),
    dispatch::declared<engine_commands::kSendProgramChange>("transport"),
    dispatch::declared<engine_commands::kAutomationSetReadEnabled>("transport"),
    // engine
    dispatch::declared<engine_commands::kTransportStop>("engine"),
    dispatch::declared<engine_commands::kTransportLoadProjectAndSeek>("engine"),
    dispatch::declared<engine_commands::kAutomationReplaceWriteLocks>("engine"),
};

}  // namespace

// Returns a view over the static array; no copy is made.
std::span<const dispatch::CommandEntry> transport_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table
