#pragma once

// Replacing a file so that, whatever happens (a crash, a kill, a full disk, a power cut), the
// target holds the old complete bytes or the new complete bytes: the bytes go to a temporary
// file in the target's folder, which is flushed to stable storage, renamed over the target,
// and the folder is flushed so that the rename itself lasts. Without the first flush a power
// cut can keep the rename and lose the data.
//
// Callers choose the temporary file's name (it must lie in the target's folder and be theirs
// alone while they write) and whether a failed write removes it.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "daw/core/expected.h"

namespace daw {

// Where a replacement stands; a failure names the step that failed.
enum class AtomicWriteStep : std::uint8_t {
  open_temporary,  // the temporary file is created (or truncated)
  half_written,    // half of the bytes are in it (a hook point only)
  write,           // all bytes are in it
  sync_file,       // they are on stable storage
  rename,          // the temporary file has replaced the target
  sync_folder,     // the rename is on stable storage
};

struct AtomicWriteFailure {
  AtomicWriteStep step;
  int error;  // errno
};

enum class OnFailure : std::uint8_t { keep_temporary, remove_temporary };

Expected<void, AtomicWriteFailure> replace_file_atomically(const std::filesystem::path& target,
                                                           const std::filesystem::path& temporary,
                                                           std::string_view bytes,
                                                           OnFailure on_failure);

// Test seam: called after each step has completed (sync_folder: just before the folder is
// flushed), on the writing thread. Crash tests stop the process there.
using AtomicWriteHook = void (*)(AtomicWriteStep step);
void set_atomic_write_hook(AtomicWriteHook hook);

}  // namespace daw
