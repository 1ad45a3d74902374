/*
 * Wraps a scan's progress callback so each report first goes to the shared publisher under the
 * scan's run id. The report reaches the caller's callback only when the publisher accepts it for
 * the current run.
 */
#include "korvanel/item_steps/scan_progress.h"

#include <utility>

#include "daw/core/fatal.h"

namespace korvanel::item_steps {

ScanProgressCallback make_scan_progress_forwarder(std::shared_ptr<ScanProgressPublisher> publisher,
                                                  std::uint64_t run_id,
                                                  ScanProgressCallback on_progress) {
  if (!publisher) daw::fatal("scan progress forwarder without a publisher");
  return [publisher = std::move(publisher), run_id, on_progress = std::move(on_progress)](
             std::uint64_t completed, std::uint64_t total) {
    if (!publisher->publish_progress_if_current(run_id, completed, total)) return;
    if (on_progress) on_progress(completed, total);
  };
}

}  // namespace korvanel::item_steps
