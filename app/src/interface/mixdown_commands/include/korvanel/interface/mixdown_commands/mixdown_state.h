#pragma once

// The one gate of offline renders (mixdown, stems, bounce): `running` is taken by
// compare-and-exchange when a job starts and released when its result has arrived, so at
// most one render runs in the process; `cancel` is the running job's stop request, cleared
// by the next start. Both are shared with the job's worker, which reads them without a lock.

#include <atomic>
#include <memory>

namespace korvanel::interface::mixdown_commands {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

class MixdownState {
 public:
  MixdownState()
      : running_(std::make_shared<std::atomic<bool>>(false)),
        cancel_(std::make_shared<std::atomic<bool>>(false)) {}

  const SharedFlag& running() const { return running_; }
  const SharedFlag& cancel() const { return cancel_; }

 private:
  SharedFlag running_;
  SharedFlag cancel_;
};

}  // namespace korvanel::interface::mixdown_commands
