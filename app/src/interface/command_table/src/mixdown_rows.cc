/*
 * Exposes the mixdown family's three commands as a span: full mixdown export, per-track stems and
 * clip bounce.
 */
#include "command_rows.h"

#include "korvanel/interface/mixdown_commands/mixdown_commands.h"

namespace korvanel::interface::command_table {
namespace {

// The same three rows, in the same order, as the mixdown block in media_rows.
constexpr dispatch::CommandEntry kRows[] = {
    // mixdown
    dispatch::declared<mixdown_commands::kExportAudioMixdown>("mixdown"),
    dispatch::declared<mixdown_commands::kExportTrackStems>("mixdown"),
    dispatch::declared<mixdown_commands::kBounceClipsToAudio>("mixdown"),
};

}  // namespace

// Span over static storage, valid for the program's run.
std::span<const dispatch::CommandEntry> mixdown_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table
