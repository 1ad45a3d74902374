/*
 * Exposes the two project-mirror commands, snapshot install and delta apply, as a span.
 */
#include "command_rows.h"

#include "korvanel/interface/mirror_commands/mirror_commands.h"

namespace korvanel::interface::command_table {
namespace {

constexpr dispatch::CommandEntry kRows[] = {
    // mirror
    dispatch::declared<mirror_commands::kProjectMirrorInstallSnapshot>("mirror"),
    dispatch::declared<mirror_commands::kProjectMirrorApplyDelta>("mirror"),
};

}  // namespace

// Span over static kRows, valid for the whole run.
std::span<const dispatch::CommandEntry> mirror_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table
