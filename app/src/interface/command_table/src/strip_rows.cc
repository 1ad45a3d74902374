/*
 * Declares the mixer strip setters as one constant table. The eight track_strip rows set a track's
 * gain, gain trim, pan, mute, solo, send, send trim and folder bus. The twelve bus_strip rows
 * cover return buses, folder buses, including a folder bus's parent and sends, and the master gain
 * and mute.
 */
#include "command_rows.h"

#include "korvanel/interface/strip_commands/bus_strip_commands.h"
#include "korvanel/interface/strip_commands/track_strip_commands.h"

namespace korvanel::interface::command_table {
namespace {

// Master gain and mute are filed under bus_strip with the return and folder buses. The test's
// table lists them there too, so moving a row to another family fails that test.
constexpr dispatch::CommandEntry kRows[] = {
    // track_strip
    dispatch::declared<strip_commands::kSetTrackGain>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackGainTrim>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackPan>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackMute>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackSolo>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackSend>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackSendTrim>("track_strip"),
    dispatch::declared<strip_commands::kSetTrackFolderBus>("track_strip"),
    // bus_strip
    dispatch::declared<strip_commands::kSetReturnBusGain>("bus_strip"),
    dispatch::declared<strip_commands::kSetReturnBusPan>("bus_strip"),
    dispatch::declared<strip_commands::kSetReturnBusMute>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusGain>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusPan>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusMute>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusSolo>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusParent>("bus_strip"),
    dispatch::declared<strip_commands::kSetMasterGainDb>("bus_strip"),
    dispatch::declared<strip_commands::kSetMasterMute>("bus_strip"),
    dispatch::declared<strip_commands::kSetReturnBusSends>("bus_strip"),
    dispatch::declared<strip_commands::kSetFolderBusSends>("bus_strip"),
};

}  // namespace

// The returned span covers all twenty rows above and stays valid for the whole run.
std::span<const dispatch::CommandEntry> strip_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table
