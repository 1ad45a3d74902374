#pragma once

// Replacing a JSON settings file so that a reader sees the old text or the new one, never a
// part (daw::replace_file_atomically): the text goes to "<name>.json.tmp" beside the target
// (the extension replaced), is flushed to the disk, renamed over the target, and the folder
// is flushed so that the rename lasts. A save
// that fails before the rename leaves the old file as it was (the temporary file stays; the
// next save truncates it).
//
// Texts (paths in their display form, errors the OS texts):
//   "no parent dir for {path}", "create {folder}: {error}", "create {temporary}: {error}",
//   "write {temporary}: {error}", "fsync {temporary}: {error}", "rename to {path}: {error}"
//
// Two writers of the same path must not overlap: they share the temporary file. Callers
// that can run at once serialise their saves, or ask for a unique temporary name
// ("<name>.tmp.XXXXXX", made by mkstemp and removed again when the save fails), with which
// two overlapping saves each leave a whole file and the later rename wins.
//
// replace_file_atomic (the user's files) uses a hidden temporary file of a random name, so
// writers never share it, removes it on any failure, and keeps the mode of the file it
// replaces; its failures carry the step and the OS error for the caller to word.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "daw/core/atomic_file.h"
#include "daw/core/expected.h"
#include "korvanel/platform/dir_ops.h"

namespace korvanel::platform {

// The temporary file of `path`: its extension replaced by "json.tmp".
std::filesystem::path atomic_temporary_path(const std::filesystem::path& path);

enum class TemporaryName : unsigned char { fixed, unique };

struct AtomicWriteOptions {
  // Mode of the folders created above the file.
  unsigned folder_mode = kDefaultFolderMode;
  TemporaryName temporary = TemporaryName::fixed;
};

daw::Status write_file_atomic(const std::filesystem::path& path, std::string_view text,
                              const AtomicWriteOptions& options);

// Folders missing above `path` are created with `folder_mode`; the temporary file is fixed.
daw::Status write_json_file_atomic(const std::filesystem::path& path, std::string_view text,
                                   unsigned folder_mode = kDefaultFolderMode);

struct FileReplaceFailure {
  enum class Step { Create, Write, Fsync, Rename };
  Step step;
  std::filesystem::path file;  // the temporary file, or the target for Rename
  int error;                   // errno
};

// Writes `text` over `path`, whose folder must exist. A symbolic link at `path` is replaced
// in its target, not turned into a file. Returns the failure, or none.
std::optional<FileReplaceFailure> replace_file_atomic(const std::filesystem::path& path,
                                                      std::string_view text);

// A whole document (a project file, a MIDI file) written over `path`: the missing folders
// above it are created, then the bytes go to the hidden temporary ".<name>.tmp-<pid>-<n>"
// beside it and replace the file (daw::replace_file_atomically). The temporary is created
// for this write alone and locked until the rename is done. Errors are the operating
// system's texts, without a prefix; a failed write or rename removes its temporary file. A
// successful write removes the temporaries of the same name whose writer has ended (a save
// killed mid-write): only those whose lock it can take (remove_dead_process_leftovers), so
// never a live writer's, whichever machine it runs on, and never any other file. That
// housekeeping never fails the write.
daw::Status write_file_atomically(const std::string& path, std::string_view bytes);

// The same write with the bytes made while they are written (a large document rendered
// straight into the temporary file): `content` hands them all to the stream in order and
// returns an empty status, or its own error, which the write returns after removing the
// temporary file. A failed write to the stream makes the write fail with the system's text,
// whatever `content` returns.
using AtomicContent = std::function<daw::Status(daw::AtomicWriteStream& stream)>;
daw::Status write_file_atomically(const std::string& path, const AtomicContent& content);

}  // namespace korvanel::platform
