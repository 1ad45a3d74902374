#pragma once

// Progress of a plug-in scan run reaches the caller only while that run is still the current
// one: a run replaced by a newer scan, or a scan service that is shutting down, stays silent.

#include <cstdint>
#include <functional>
#include <memory>

namespace korvanel::item_steps {

// The part of the scan service a running scan reports through.
class ScanProgressPublisher {
 public:
  virtual ~ScanProgressPublisher() = default;
  // Stores the progress pair and answers true when `run_id` is still the current run and the
  // service is not shutting down; otherwise changes nothing and answers false.
  virtual bool publish_progress_if_current(std::uint64_t run_id, std::uint64_t completed,
                                           std::uint64_t total) = 0;
};

using ScanProgressCallback = std::function<void(std::uint64_t completed, std::uint64_t total)>;

// A callback for the scan to call with each (completed, total) pair: it publishes the pair
// and passes it on to `on_progress` only when the publisher stored it.
ScanProgressCallback make_scan_progress_forwarder(std::shared_ptr<ScanProgressPublisher> publisher,
                                                  std::uint64_t run_id,
                                                  ScanProgressCallback on_progress);

}  // namespace korvanel::item_steps
