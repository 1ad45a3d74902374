#include "command_rows.h"

#include "korvanel/interface/ara_commands/ara_commands.h"
#include "korvanel/interface/mirror_commands/mirror_debug_commands.h"
#include "korvanel/interface/mixdown_commands/mixdown_commands.h"
#include "korvanel/interface/project_commands/midi_file_commands.h"
#include "korvanel/interface/project_commands/project_commands.h"

namespace korvanel::interface::command_table {
namespace {

constexpr dispatch::CommandEntry kRows[] = {
    // project
    dispatch::declared<project_commands::kLoadProject>("project"),
    dispatch::declared<project_commands::kDefaultProject>("project"),
    dispatch::declared<project_commands::kProjectMediaBuildCollectPlan>("project"),
    dispatch::declared<project_commands::kProjectMediaSearchRelinkCandidates>("project"),
    dispatch::declared<ara_commands::kAraPrepareBridgeMedia>("project"),
    dispatch::declared<mirror_commands::kProjectMirrorDebugChecksum>("project"),
    dispatch::declared<mirror_commands::kProjectMirrorDebugCompare>("project"),
    dispatch::declared<project_commands::kExportProjectMidi>("project"),
    dispatch::declared<project_commands::kWriteMidiFile>("project"),
    dispatch::declared<project_commands::kReadMidiFile>("project"),
    dispatch::declared<mixdown_commands::kExportAudioMixdownCancel>("project"),
};

}  // namespace

std::span<const dispatch::CommandEntry> project_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table
