#pragma once

// Replacing a file so that a reader sees the old text or the new one, never a part: the text
// goes to a temporary file beside the target, is flushed to the disk, renamed over the
// target, and the folder is flushed so that the rename lasts.
//
// write_json_file_atomic (the preferences) uses "<name>.json.tmp" (the extension replaced);
// a save that fails before the rename leaves the old file as it was and the temporary file
// stays (the next save truncates it). Two writers of the same path must not overlap: they
// share the temporary file. Its texts (paths in their display form, errors the OS texts):
//   "no parent dir for {path}", "create {folder}: {error}", "create {temporary}: {error}",
//   "write {temporary}: {error}", "fsync {temporary}: {error}", "rename to {path}: {error}"
//
// replace_file_atomic (the user's files) uses a hidden temporary file of a random name, so
// writers never share it, removes it on any failure, and keeps the mode of the file it
// replaces; its failures carry the step and the OS error for the caller to word.

#include <filesystem>
#include <optional>
#include <string_view>

#include "daw/core/expected.h"
#include "korvanel/bootstrap/dir_ops.h"

namespace korvanel::bootstrap {

// The temporary file of `path` for write_json_file_atomic: its extension replaced by
// "json.tmp".
std::filesystem::path atomic_temporary_path(const std::filesystem::path& path);

// Folders missing above `path` are created with `folder_mode`.
daw::Status write_json_file_atomic(const std::filesystem::path& path, std::string_view text,
                                   unsigned folder_mode = kDefaultFolderMode);

struct AtomicWriteFailure {
  enum class Step { Create, Write, Fsync, Rename };
  Step step;
  std::filesystem::path file;  // the temporary file, or the target for Rename
  int error;                   // errno
};

// Writes `text` over `path`, whose folder must exist. A symbolic link at `path` is replaced
// in its target, not turned into a file. Returns the failure, or none.
std::optional<AtomicWriteFailure> replace_file_atomic(const std::filesystem::path& path,
                                                      std::string_view text);

}  // namespace korvanel::bootstrap
