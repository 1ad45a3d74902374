/*
 * Gathers track-input, audio-device, engine-status and metronome rows, plus preferences, the
 * native menu and the MCP bridge, into one constexpr array returned as a span. command_table.cc
 * merges this span with the other row groups and sorts the result by name.
 */
#include "command_rows.h"

#include "korvanel/interface/command_table/preferences_commands.h"
#include "korvanel/interface/device_commands/device_list_commands.h"
#include "korvanel/interface/device_commands/engine_config_command.h"
#include "korvanel/interface/device_commands/engine_status_commands.h"
#include "korvanel/interface/device_commands/metronome_command.h"
#include "korvanel/interface/device_commands/track_input_commands.h"
#include "korvanel/interface/menu/menu_commands.h"
#include "korvanel/mcp/mcp_commands.h"

namespace korvanel::interface::command_table {
namespace {

// Twenty rows across five families: track_input 2, device 8, preferences 2, menu 2, mcp 6. The
// last ten match app_rows row for row. Since the merged table is sorted by name afterwards, moving
// rows within this array changes nothing.
constexpr dispatch::CommandEntry kRows[] = {
    // track_input
    dispatch::declared<device_commands::kSetTrackInput>("track_input"),
    dispatch::declared<device_commands::kRemoveTrackInputRuntime>("track_input"),
    // device
    dispatch::declared<device_commands::kAudioEngineStatus>("device"),
    dispatch::declared<device_commands::kAudioSetEngineConfig>("device"),
    dispatch::declared<device_commands::kAudioListDevices>("device"),
    dispatch::declared<device_commands::kAudioListInputDevices>("device"),
    dispatch::declared<device_commands::kAudioClockState>("device"),
    dispatch::declared<device_commands::kMetronomeSetEnabled>("device"),
    dispatch::declared<device_commands::kAudioEngineEpoch>("device"),
    dispatch::declared<device_commands::kAudioPositionSamples>("device"),
    // preferences
    dispatch::declared<kPreferencesLoad>("preferences"),
    dispatch::declared<kPreferencesSave>("preferences"),
    // menu
    dispatch::declared<menu::kSetRecentProjects>("menu"),
    dispatch::declared<menu::kSetNativeMenuLanguage>("menu"),
    // mcp
    dispatch::declared<mcp::kMcpGetStatus>("mcp"),
    dispatch::declared<mcp::kMcpSetSettings>("mcp"),
    dispatch::declared<mcp::kMcpBridgeStart>("mcp"),
    dispatch::declared<mcp::kMcpBridgeStop>("mcp"),
    dispatch::declared<mcp::kMcpBridgeStatus>("mcp"),
    dispatch::declared<mcp::kMcpBridgeReply>("mcp"),
};

}  // namespace

// Returns a span over kRows, which stays valid for the program's run because the array has static
// storage.
std::span<const dispatch::CommandEntry> device_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table
