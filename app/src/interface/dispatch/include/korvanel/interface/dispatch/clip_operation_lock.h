#pragma once

// The per-clip operation sequencer: the register, shape, placement and unregister jobs of
// one clip run one at a time, in the order their tickets were drawn, while jobs of different
// clips run side by side. A ticket counter per clip: drawing takes the next number, a job
// starts when its number is served, finishing serves the next number. No job waits on a
// thread for its turn: the job's start is handed over and called by whoever serves it.
//
// One sequencer serves the whole process (`process_clip_operation_lock`), shared by the clip
// commands and the project mirror, so that their jobs on one clip are ordered together.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "korvanel/interface/dispatch/completion_jobs.h"
#include "korvanel/interface/dispatch/unique_function.h"

namespace korvanel::interface::dispatch {

class ClipOperationLock final : public ClipTurnLock {
 public:
  ClipOperationLock() = default;
  ClipOperationLock(const ClipOperationLock&) = delete;
  ClipOperationLock& operator=(const ClipOperationLock&) = delete;

  // Draws the next ticket of `clip_id` (numbers from 0 for a clip with none outstanding).
  // Releasing the returned turn finishes it; a turn released before it was served is
  // skipped when its number comes up, so the clip's later tickets still run.
  std::unique_ptr<ClipTurn> take_turn(std::string_view clip_id) override;

  // Clips with tickets outstanding.
  std::size_t clips() const;
  bool holds(std::string_view clip_id) const;

 private:
  struct Entry;
  class Ticket;

  // Drops the clip's entry when it is still `entry` and no ticket is outstanding on it.
  void drop_if_idle(const std::string& clip_id, const std::shared_ptr<Entry>& entry);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> entries_;
};

// The process's one sequencer, created on first use.
ClipOperationLock& process_clip_operation_lock();

}  // namespace korvanel::interface::dispatch
