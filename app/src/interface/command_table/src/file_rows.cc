/*
 * Lists the DAWproject commands (import, export, collect-and-save) and the file-system commands as
 * one constexpr array exposed through a span. The file-system commands cover directory listing and
 * creation, metadata and path search, text and image file access, and the app, factory and project
 * folder lookups.
 */
#include "command_rows.h"

#include "korvanel/interface/dawproject_commands/collect_all_command.h"
#include "korvanel/interface/dawproject_commands/export_command.h"
#include "korvanel/interface/dawproject_commands/import_command.h"
#include "korvanel/interface/file_commands/file_commands.h"

namespace korvanel::interface::command_table {
namespace {

// Eighteen rows: three tagged dawproject and fifteen tagged file_system.
// kProjectMediaCollectAllAndSave is tagged dawproject, while the other project-media commands sit
// in media_rows' media family.
constexpr dispatch::CommandEntry kRows[] = {
    // dawproject
    dispatch::declared<dawproject_commands::kImportProjectDawproject>("dawproject"),
    dispatch::declared<dawproject_commands::kExportProjectDawproject>("dawproject"),
    dispatch::declared<dawproject_commands::kProjectMediaCollectAllAndSave>("dawproject"),
    // file_system
    dispatch::declared<file_commands::kListDir>("file_system"),
    dispatch::declared<file_commands::kEnsureDir>("file_system"),
    dispatch::declared<file_commands::kFileMetadata>("file_system"),
    dispatch::declared<file_commands::kSearchPaths>("file_system"),
    dispatch::declared<file_commands::kListTrackThumbnails>("file_system"),
    dispatch::declared<file_commands::kAppTrackThumbnailsDir>("file_system"),
    dispatch::declared<file_commands::kFactoryTrackThumbnailsDir>("file_system"),
    dispatch::declared<file_commands::kAppLibsCodesDir>("file_system"),
    dispatch::declared<file_commands::kFactoryLibsCodesDir>("file_system"),
    dispatch::declared<file_commands::kProjectLibsCodesDir>("file_system"),
    dispatch::declared<file_commands::kAppTemplatesDirs>("file_system"),
    dispatch::declared<file_commands::kReadTextFile>("file_system"),
    dispatch::declared<file_commands::kWriteTextFile>("file_system"),
    dispatch::declared<file_commands::kReadImageDataUrl>("file_system"),
    dispatch::declared<file_commands::kRevealInFinder>("file_system"),
};

}  // namespace

// The returned span refers to kRows' static storage, so callers may keep it for the program's run.
std::span<const dispatch::CommandEntry> file_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table
