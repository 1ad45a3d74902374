/*
 * Declares the project_files family rows as one constant table and returns them as a span. They
 * cover project save, writing and configuring autosave generations, marking a clean shutdown,
 * listing, loading and discarding autosaves, and the recovery session steps from begin to confirm.
 */
#include "command_rows.h"

#include "korvanel/interface/project_files/project_file_commands.h"

namespace korvanel::interface::command_table {
namespace {

// Rows are grouped by family rather than sorted by name. Each family literal must equal the family
// the test's kExpected list gives the command.
constexpr dispatch::CommandEntry kRows[] = {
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
};

}  // namespace

// Returns a view over the static array, not a copy, so it stays valid for the life of the program.
std::span<const dispatch::CommandEntry> project_file_rows() {
  return kRows;
}

}  // namespace korvanel::interface::command_table
