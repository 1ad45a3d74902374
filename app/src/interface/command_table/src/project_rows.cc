/*
 * Gathers one constant table of rows for five families. Under project go project loading, the
 * default project, media collect and relink planning, mirror debug checks, MIDI file export and
 * I/O, and mixdown cancel. Under mirror go snapshot installs and delta applies. Under
 * project_files go save, autosave and recovery. Under dawproject go import, export and
 * collect-and-save. Under file_system go directories, thumbnails, library and template folders,
 * text and image files, and revealing a path. Commands declared in other namespaces, such as
 * ara_commands and mixdown_commands, are filed under project only because of the string given
 * here. project_rows() hands the whole array out as one span.
 */
#include "command_rows.h"

#include "korvanel/interface/ara_commands/ara_commands.h"
#include "korvanel/interface/dawproject_commands/collect_all_command.h"
#include "korvanel/interface/dawproject_commands/export_command.h"
#include "korvanel/interface/dawproject_commands/import_command.h"
#include "korvanel/interface/file_commands/file_commands.h"
#include "korvanel/interface/mirror_commands/mirror_commands.h"
#include "korvanel/interface/mirror_commands/mirror_debug_commands.h"
#include "korvanel/interface/mixdown_commands/mixdown_commands.h"
#include "korvanel/interface/project_commands/midi_file_commands.h"
#include "korvanel/interface/project_commands/project_commands.h"
#include "korvanel/interface/project_files/project_file_commands.h"

namespace korvanel::interface::command_table {
namespace {

// The family is a literal on each row, so it is decided row by row, not by header or namespace.
// For example, export_audio_mixdown_cancel sits in project while the test's table puts
// export_audio_mixdown under mixdown. Rows are ordered by family group, not by name; the
// sorted-by-name check in the test applies to all_commands(), not to this span. A mistyped family
// string is caught only by the test's per-row family comparison.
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
    // mirror
    dispatch::declared<mirror_commands::kProjectMirrorInstallSnapshot>("mirror"),
    dispatch::declared<mirror_commands::kProjectMirrorApplyDelta>("mirror"),
    // project_files
    dispatch::declared<project_files::kSaveProject>("project_files"),
    dispatch::declared<project_files::kAutosaveWriteGeneration>("project_files"),
    dispatch::declared<project_files::kAutosaveConfigure>("project_files"),
    dispatch::declared<project_files::kAutosaveMarkCleanShutdown>("project_files"),
    dispatch::declared<project_files::kListAutosaves>("project_files"),
    dispatch::declared<project_files::kLoadAutosave>("project_files"),
    dispatch::declared<project_files::kDiscardAutosave>("project_files"),
    dispatch::declared<project_files::kBeginRecoverySession>("project_files"),
    dispatch::declared<project_files::kCommitRecovery>("project_files"),
    dispatch::declared<project_files::kAbortRecovery>("project_files"),
    dispatch::declared<project_files::kConfirmRecoveryCompleted>("project_files"),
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

// The span points at kRows, which has static storage. Its length is the number of rows declared
// above, and nothing is copied.
std::span<const dispatch::CommandEntry> project_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table
