#pragma once

// Fresh ARA document archives for a save. One capture runs at a time (the gate); each purpose
// has its deadlines; bindings are captured in id order, held against the project's limit on all
// archives together, encoded as archive records and committed back to the source that made them.
// Every failure lands in the binding's result; the capture itself never fails.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "korvanel/protocol/ara_bridge_records.h"
#include "korvanel/project/ara_capture_records.h"
#include "korvanel/project/ara_document_archive.h"

namespace korvanel::project {

using protocol::AraArchiveCaptureBinding;

// An archive as a plug-in delivered it: identity and bytes, the bytes shared and never changed.
struct AraCapturedArchive {
  AraArchiveIdentity identity;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;

  std::span<const std::uint8_t> view() const {
    return bytes == nullptr ? std::span<const std::uint8_t>() : std::span(*bytes);
  }
};

// What one capture call delivers.
struct AraCaptureCaptured {
  AraCapturedArchive archive;
  std::uint64_t generation = 0;  // both go back into the commit only
  std::uint64_t sequence = 0;
};
struct AraCaptureLastGood {
  AraCapturedArchive archive;
  bool live_capture_failed = false;  // false: no runtime was active
};
struct AraCaptureFailed {
  AraArchiveCaptureCode code = AraArchiveCaptureCode::CaptureFailed;  // or RuntimeUnavailable
  std::string message;
};
using AraArchiveCaptureOutcome =
    std::variant<AraCaptureCaptured, AraCaptureLastGood, AraCaptureFailed>;

// Where archives come from; the bridge runtime registry in the product. Neither call may be
// made while holding a lock the other needs: the capture holds none between them.
class AraArchiveCaptureSource {
 public:
  virtual ~AraArchiveCaptureSource() = default;
  virtual AraArchiveCaptureOutcome capture_archive(const std::string& binding_id,
                                                   std::chrono::nanoseconds budget) = 0;
  virtual daw::Result<void> commit_archive(const std::string& binding_id,
                                           std::uint64_t generation, std::uint64_t sequence,
                                           const AraCapturedArchive& archive) = 0;
};

struct AraArchiveCaptureLimits {
  bool wait_for_gate = true;
  std::chrono::nanoseconds total_deadline{};
  std::chrono::nanoseconds call_budget{};
  std::size_t max_bindings = 32;
  std::uint64_t max_total_bytes = kMaxAraArchiveBytes;
};

AraArchiveCaptureLimits ara_capture_limits(AraArchiveCapturePurpose purpose);

// Admits one capture at a time; the lock guards no data.
class AraArchiveCaptureGate {
 public:
  std::mutex& lock() { return mutex_; }

 private:
  std::mutex mutex_;
};

// The capture under the purpose's limits; tests pass tighter limits to the second form.
std::vector<AraArchiveCaptureResult> capture_ara_archives(
    const std::vector<AraArchiveCaptureBinding>& bindings, AraArchiveCapturePurpose purpose,
    AraArchiveCaptureSource& source);
std::vector<AraArchiveCaptureResult> capture_ara_archives(
    const std::vector<AraArchiveCaptureBinding>& bindings, const AraArchiveCaptureLimits& limits,
    AraArchiveCaptureSource& source);

// Autosave: a held gate answers every binding "retained" with "captureBusy" at once.
std::vector<AraArchiveCaptureResult> try_capture_ara_archives(
    AraArchiveCaptureGate& gate, const std::vector<AraArchiveCaptureBinding>& bindings,
    AraArchiveCapturePurpose purpose, AraArchiveCaptureSource& source);
// Manual save: waits for the gate as long as it takes; deadlines start once it is held.
std::vector<AraArchiveCaptureResult> capture_ara_archives_blocking(
    AraArchiveCaptureGate& gate, const std::vector<AraArchiveCaptureBinding>& bindings,
    AraArchiveCapturePurpose purpose, AraArchiveCaptureSource& source);
// Chooses by purpose: autosave tries once, manual save waits.
std::vector<AraArchiveCaptureResult> run_ara_archive_capture(
    AraArchiveCaptureGate& gate, const std::vector<AraArchiveCaptureBinding>& bindings,
    AraArchiveCapturePurpose purpose, AraArchiveCaptureSource& source);

// One "retained" result with "captureBusy" per binding, in input order.
std::vector<AraArchiveCaptureResult> collect_capture_busy_errors(
    const std::vector<AraArchiveCaptureBinding>& bindings);

}  // namespace korvanel::project
