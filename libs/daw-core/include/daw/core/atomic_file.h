#pragma once

// Replacing a file so that, whatever happens (a crash, a kill, a full disk, a power cut), the
// target holds the old complete bytes or the new complete bytes: the bytes go to a temporary
// file in the target's folder, which is flushed to stable storage, renamed over the target,
// and the folder is flushed so that the rename itself lasts. Without the first flush a power
// cut can keep the rename and lose the data.
//
// The file replaced is held open across the rename, so that the rename only unlinks it; a
// large one's blocks are freed on a thread of its own once the replacement has returned.
//
// Callers choose the temporary file's name (it must lie in the target's folder and be theirs
// alone while they write) and whether a failed write removes it. A caller may also create and
// open the temporary file itself and hand over its descriptor (`open_temporary`, -1 for none):
// the replacement then writes and flushes through it and leaves it open, so that a lock the
// caller holds on it lasts until after the rename; the caller closes it. The bytes are given whole,
// or handed over piece by piece while they are made (a large document rendered straight into
// the temporary file), so the disk already works while the rest is made.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "daw/core/expected.h"

namespace daw {

// Where a replacement stands; a failure names the step that failed.
enum class AtomicWriteStep : std::uint8_t {
  open_temporary,  // the temporary file is created (or truncated)
  half_written,    // the first piece (of whole bytes: half of them) is in it (a hook point only)
  write,           // all bytes are in it
  sync_file,       // they are on stable storage
  rename,          // the temporary file has replaced the target
  sync_folder,     // the rename is on stable storage
};

struct AtomicWriteFailure {
  AtomicWriteStep step;
  int error;  // errno; 0 when the content gave up for a reason of its own
};

enum class OnFailure : std::uint8_t { keep_temporary, remove_temporary };

Expected<void, AtomicWriteFailure> replace_file_atomically(const std::filesystem::path& target,
                                                           const std::filesystem::path& temporary,
                                                           std::string_view bytes,
                                                           OnFailure on_failure,
                                                           int open_temporary = -1);

// The temporary file of a replacement whose bytes arrive piece by piece. The first piece is
// written at once; the later ones are copied and written by a second thread while the caller
// makes the next (the copy costs far less than the system's write). Every few megabytes the
// disk is asked to start writing back what is behind, so that the flush before the rename
// waits only for the tail instead of the whole file.
class AtomicWriteStream {
 public:
  AtomicWriteStream(const AtomicWriteStream&) = delete;
  AtomicWriteStream& operator=(const AtomicWriteStream&) = delete;
  ~AtomicWriteStream();

  // Appends `bytes`. False once a write has failed (error() holds its errno; a piece written
  // behind fails a later call, or the replacement at its end); every later write fails too.
  bool write(std::string_view bytes);
  int error() const { return error_.load(std::memory_order_acquire); }

 private:
  friend Expected<void, AtomicWriteFailure> replace_file_atomically(const std::filesystem::path&,
                                                                    const std::filesystem::path&,
                                                                    std::string_view, OnFailure,
                                                                    int);
  friend Expected<void, AtomicWriteFailure> replace_file_atomically(
      const std::filesystem::path&, const std::filesystem::path&,
      const std::function<bool(AtomicWriteStream&)>&, OnFailure, int);
  class Behind;

  explicit AtomicWriteStream(bool write_behind);
  // The replacement's steps around `content`, for both ways of handing over the bytes.
  static Expected<void, AtomicWriteFailure> replace(
      const std::filesystem::path& target, const std::filesystem::path& temporary,
      AtomicWriteStream& stream, const std::function<bool(AtomicWriteStream&)>& content,
      OnFailure on_failure, int open_temporary);
  // On the writing thread: appends to the file and asks for the writeback behind.
  bool write_through(std::string_view bytes);
  // Waits until every piece handed over is written; error() is final then.
  void finish();

  int fd_ = -1;
  bool write_behind_;
  bool first_ = true;
  std::atomic<int> error_{0};
  // Kept by the writing thread alone.
  std::uint64_t written_ = 0;
  std::uint64_t writeback_from_ = 0;  // where the writeback not yet asked for begins
  std::unique_ptr<Behind> behind_;
};

// The same replacement with the bytes written by `content` through the stream, in order. It
// returns true when all are written; false abandons the replacement (the failure is a `write`
// with the stream's error, or 0 when no write failed) and the target keeps its old bytes.
Expected<void, AtomicWriteFailure> replace_file_atomically(
    const std::filesystem::path& target, const std::filesystem::path& temporary,
    const std::function<bool(AtomicWriteStream&)>& content, OnFailure on_failure,
    int open_temporary = -1);

// Test seam: called after each step has completed (sync_folder: just before the folder is
// flushed), on the writing thread. Crash tests stop the process there.
using AtomicWriteHook = void (*)(AtomicWriteStep step);
void set_atomic_write_hook(AtomicWriteHook hook);

}  // namespace daw
