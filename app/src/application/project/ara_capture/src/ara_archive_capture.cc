/*
 * Runs one capture pass over ARA archive bindings and turns each binding into a result. A Capture
 * object seeds every binding's result as retained and sums all existing archive sizes. It then
 * filters and sorts the eligible bindings and asks the source for each in id order, under a
 * shrinking share of one total deadline. What arrives is encoded and committed, and any archive
 * that would push the project total over the limit is captured once more after the rest. Results
 * stay in input order, indexed by each entry's position, and the gate wrappers only decide whether
 * to wait for the mutex before the pass begins.
 */
#include "korvanel/project/ara_archive_capture.h"

#include <algorithm>
#include <string>
#include <limits>
#include <optional>
#include <utility>

namespace korvanel::project {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by both deadline checks in attempt, the one before the source call and the one after it
// returns.
constexpr std::string_view kDeadlineExceeded = "Project ARA archive capture deadline was exceeded";

// Adds without wrapping: when a plus b would exceed the 64-bit maximum the maximum is returned, so
// a huge existing length cannot wrap the project total round to a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Stops at zero, so removing an existing length never wraps the total below zero.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// One eligible binding: its id for sorting and calls, its index into the results, and the archive
// size it already has, which the aggregate counts until it is replaced.
struct WorkEntry {
  std::string binding_id;
  std::size_t position = 0;
  std::uint64_t existing = 0;
};

// A delivered archive: a live capture to commit, or the source's last-good one.
using Delivered = std::variant<AraCaptureCaptured, AraCaptureLastGood>;

// Both Delivered alternatives carry the archive in a field of the same name, so one generic lambda
// reads either.
const AraCapturedArchive& archive_of(const Delivered& delivered) {
  return std::visit([](const auto& d) -> const AraCapturedArchive& { return d.archive; },
                    delivered);
}

// Holds references to the bindings and limits, so both must outlive it; run consumes the object
// and moves the results out.
class Capture {
 public:
  // The total deadline starts counting at construction, which in the gate wrappers happens only
  // once the gate is held.
  Capture(const std::vector<AraArchiveCaptureBinding>& bindings,
          const AraArchiveCaptureLimits& limits, AraArchiveCaptureSource& source)
      : bindings_(bindings),
        limits_(limits),
        source_(source),
        deadline_(Clock::now() + limits.total_deadline) {
    // Every binding, eligible or not, starts as retained with no archive and no diagnostics, so
    // skipped bindings still get a result in input order.
    results_.reserve(bindings.size());
    for (const auto& binding : bindings) {
      results_.push_back({binding.binding_id, AraArchiveCaptureStatus::Retained, nullptr, {}});
      // Ineligible bindings count too: their existing archives stay in the project and use up the
      // limit.
      aggregate_ = saturating_add(aggregate_, binding.existing_archive_byte_length);
    }
  }

  std::vector<AraArchiveCaptureResult> run() && {
    std::vector<WorkEntry> work = eligible_entries();
    // Id order decides call order; equal ids fall back to input position, so the order is fully
    // determined even though std::sort is not stable.
    std::sort(work.begin(), work.end(), [](const WorkEntry& a, const WorkEntry& b) {
      if (a.binding_id != b.binding_id) return a.binding_id < b.binding_id;
      return a.position < b.position;
    });
    // Over the limit nothing is captured: only the last entry in sorted order fails and every
    // other binding stays retained without diagnostics. Example: 33 enabled bindings b100 to b132
    // leave only b132 failed.
    if (work.size() > limits_.max_bindings) {
      fail(work.back(), AraArchiveCaptureCode::BindingLimitExceeded,
           "Project has more than " + std::to_string(limits_.max_bindings) +
               " enabled ARA archive bindings");
      return std::move(results_);
    }
    // Pointers into work, which is not resized after this point, so they stay valid for the second
    // pass.
    std::vector<const WorkEntry*> deferred;
    for (const WorkEntry& entry : work) {
      std::optional<Delivered> delivered = attempt(entry);
      if (!delivered) continue;
      if (over_limit(entry, archive_of(*delivered))) {
        deferred.push_back(&entry);  // the archive is dropped here and captured again
        continue;
      }
      apply(entry, *delivered);
    }
    // The second pass runs only after every first-pass archive was applied, so archives that
    // shrank may have made room. Each deferred binding is captured afresh and gets no further
    // retry.
    for (const WorkEntry* entry : deferred) {
      std::optional<Delivered> delivered = attempt(*entry);
      if (!delivered) continue;
      if (over_limit(*entry, archive_of(*delivered))) {
        // The message reports the projected total computed with the clamped size, not the raw
        // archive size.
        fail(*entry, AraArchiveCaptureCode::AggregateLimitExceeded,
             "ARA archive capture would use " +
                 std::to_string(projected(*entry, archive_of(*delivered))) +
                 " bytes; Project maximum is " + std::to_string(limits_.max_total_bytes) +
                 " bytes");
        continue;
      }
      apply(*entry, *delivered);
    }
    return std::move(results_);
  }

 private:
  std::vector<WorkEntry> eligible_entries() const {
    std::vector<WorkEntry> work;
    // Stops once one entry more than max_bindings is collected, enough for run to detect the
    // limit; with 40 enabled bindings and a limit of 32 only the first 33 enabled ones in input
    // order are looked at.
    for (std::size_t i = 0; i < bindings_.size() && work.size() <= limits_.max_bindings; ++i) {
      const auto& binding = bindings_[i];
      const auto mode = binding.mode.kind();
      // A disabled binding, any schema other than 1, or an Other mode leaves the binding retained,
      // and it never reaches the source.
      if (!binding.enabled || binding.schema_version != 1 || mode == AraBindingMode::Kind::Other) {
        continue;
      }
      work.push_back({binding.binding_id, i, binding.existing_archive_byte_length});
    }
    return work;
  }

  // The project's total with this archive in place of the binding's existing one. Anything
  // above the per-archive limit counts as one byte more than it.
  std::uint64_t projected(const WorkEntry& entry, const AraCapturedArchive& archive) const {
    return saturating_add(saturating_sub(aggregate_, entry.existing), clamped_size(archive));
  }

  static std::uint64_t clamped_size(const AraCapturedArchive& archive) {
    // Capping at one byte past the per-archive limit keeps the sum bounded while still marking the
    // archive as larger than any allowed size.
    return std::min<std::uint64_t>(archive.view().size(), kMaxAraArchiveBytes + 1);
  }

  // An archive no larger than the binding's existing one is always taken.
  bool over_limit(const WorkEntry& entry, const AraCapturedArchive& archive) const {
    // Example: existing 30,000,000, new 40,000,000 and a project total of 60,000,000 project to
    // 70,000,000, above a 67,108,864-byte limit, so the archive is deferred; a new size of
    // 10,000,000 is never over.
    return clamped_size(archive) > entry.existing &&
           projected(entry, archive) > limits_.max_total_bytes;
  }

  std::optional<Delivered> attempt(const WorkEntry& entry) {
    // Each call gets the smaller of its own budget and what is left of the total deadline; once
    // nothing is left the binding fails without calling the source. Example: 600 ms total, 400 ms
    // per call and a first call of 400 ms leave the second call at most 200 ms.
    const auto remaining = std::max(deadline_ - Clock::now(), Clock::duration::zero());
    const auto budget = std::min<std::chrono::nanoseconds>(limits_.call_budget, remaining);
    if (budget <= std::chrono::nanoseconds::zero()) {
      fail(entry, AraArchiveCaptureCode::DeadlineExceeded, std::string(kDeadlineExceeded));
      return std::nullopt;
    }
    AraArchiveCaptureOutcome outcome = source_.capture_archive(entry.binding_id, budget);
    // An answer that returns after the deadline is discarded, live or last-good, so it is neither
    // encoded nor committed.
    if (Clock::now() > deadline_) {
      fail(entry, AraArchiveCaptureCode::DeadlineExceeded, std::string(kDeadlineExceeded));
      return std::nullopt;
    }
    if (auto* failed = std::get_if<AraCaptureFailed>(&outcome)) {
      auto& result = results_[entry.position];
      // Only CaptureFailed marks the binding failed; any other code, such as RuntimeUnavailable,
      // keeps it retained with the diagnostic attached.
      if (failed->code == AraArchiveCaptureCode::CaptureFailed) {
        result.status = AraArchiveCaptureStatus::Failed;
      }
      result.diagnostics.push_back({entry.binding_id, failed->code, std::move(failed->message)});
      return std::nullopt;
    }
    if (auto* captured = std::get_if<AraCaptureCaptured>(&outcome)) return std::move(*captured);
    return std::get<AraCaptureLastGood>(std::move(outcome));
  }

  void apply(const WorkEntry& entry, const Delivered& delivered) {
    const AraCapturedArchive& archive = archive_of(delivered);
    auto record = encode_ara_document_archive(archive.identity, archive.view());
    if (!record) {
      fail(entry, AraArchiveCaptureCode::EncodeFailed, format_ara_archive_error(record.error()));
      return;
    }
    // Only a live capture is committed, and only after encoding succeeded; a last-good archive is
    // encoded but never committed.
    if (const auto* captured = std::get_if<AraCaptureCaptured>(&delivered)) {
      auto committed = source_.commit_archive(entry.binding_id, captured->generation,
                                              captured->sequence, archive);
      if (!committed) {
        fail(entry, AraArchiveCaptureCode::CommitFailed, committed.error());
        return;
      }
    }
    // The total now uses the encoded record's byte length in place of the binding's existing size
    // for all later projections.
    aggregate_ =
        saturating_add(saturating_sub(aggregate_, entry.existing), record->byte_length);
    auto& result = results_[entry.position];
    result.document_archive = std::make_shared<const AraDocumentArchive>(std::move(record).value());
    result.status = AraArchiveCaptureStatus::Captured;
    // A last-good archive is stored in the result either way. If the live capture failed, the
    // status turns failed while the archive stays; otherwise it stays captured with a lastGoodUsed
    // note.
    if (const auto* last_good = std::get_if<AraCaptureLastGood>(&delivered)) {
      if (last_good->live_capture_failed) {
        result.status = AraArchiveCaptureStatus::Failed;
        result.diagnostics.push_back(
            {entry.binding_id, AraArchiveCaptureCode::CaptureFailed,
             "live ARA archive capture failed; a previous last-good archive was retained, so "
             "the manual save must not publish"});
      } else {
        result.diagnostics.push_back(
            {entry.binding_id, AraArchiveCaptureCode::LastGoodUsed,
             "ARA runtime is inactive; the last successfully captured archive was preserved"});
      }
    }
  }

  // Sets the status to failed and appends, so diagnostics already on the result are kept.
  void fail(const WorkEntry& entry, AraArchiveCaptureCode code, std::string message) {
    auto& result = results_[entry.position];
    result.status = AraArchiveCaptureStatus::Failed;
    result.diagnostics.push_back({entry.binding_id, code, std::move(message)});
  }

  const std::vector<AraArchiveCaptureBinding>& bindings_;
  const AraArchiveCaptureLimits& limits_;
  AraArchiveCaptureSource& source_;
  const Clock::time_point deadline_;
  std::vector<AraArchiveCaptureResult> results_;
  std::uint64_t aggregate_ = 0;  // all archives of the project as they stand now
};

}  // namespace

// Autosave does not wait for the gate and gets 3 s in all and 1 s per call; any other purpose
// waits, with 15 s and 10 s. Both allow 32 bindings and a total of one per-archive maximum.
AraArchiveCaptureLimits ara_capture_limits(AraArchiveCapturePurpose purpose) {
  using std::chrono::seconds;
  if (purpose == AraArchiveCapturePurpose::Autosave) {
    return {false, seconds(3), seconds(1), 32, kMaxAraArchiveBytes};
  }
  return {true, seconds(15), seconds(10), 32, kMaxAraArchiveBytes};
}

std::vector<AraArchiveCaptureResult> capture_ara_archives(
    const std::vector<AraArchiveCaptureBinding>& bindings, AraArchiveCapturePurpose purpose,
    AraArchiveCaptureSource& source) {
  return capture_ara_archives(bindings, ara_capture_limits(purpose), source);
}

std::vector<AraArchiveCaptureResult> capture_ara_archives(
    const std::vector<AraArchiveCaptureBinding>& bindings, const AraArchiveCaptureLimits& limits,
    AraArchiveCaptureSource& source) {
  // The Capture is a temporary, which is what run's rvalue qualifier requires.
  return Capture(bindings, limits, source).run();
}

std::vector<AraArchiveCaptureResult> collect_capture_busy_errors(
    const std::vector<AraArchiveCaptureBinding>& bindings) {
  std::vector<AraArchiveCaptureResult> results;
  results.reserve(bindings.size());
  for (const auto& binding : bindings) {
    results.push_back({binding.binding_id,
                       AraArchiveCaptureStatus::Retained,
                       nullptr,
                       {{binding.binding_id, AraArchiveCaptureCode::CaptureBusy,
                         "another ARA archive capture is in progress"}}});
  }
  return results;
}

std::vector<AraArchiveCaptureResult> try_capture_ara_archives(
    AraArchiveCaptureGate& gate, const std::vector<AraArchiveCaptureBinding>& bindings,
    AraArchiveCapturePurpose purpose, AraArchiveCaptureSource& source) {
  // try_to_lock never blocks; if another capture holds the gate, every binding, eligible or not,
  // gets the busy result and the source is not called.
  std::unique_lock held(gate.lock(), std::try_to_lock);
  if (!held.owns_lock()) return collect_capture_busy_errors(bindings);
  return capture_ara_archives(bindings, purpose, source);
}

std::vector<AraArchiveCaptureResult> capture_ara_archives_blocking(
    AraArchiveCaptureGate& gate, const std::vector<AraArchiveCaptureBinding>& bindings,
    AraArchiveCapturePurpose purpose, AraArchiveCaptureSource& source) {
  // Blocks until the gate is free; the lock_guard releases it even if the source throws.
  std::lock_guard held(gate.lock());
  return capture_ara_archives(bindings, purpose, source);
}

std::vector<AraArchiveCaptureResult> run_ara_archive_capture(
    AraArchiveCaptureGate& gate, const std::vector<AraArchiveCaptureBinding>& bindings,
    AraArchiveCapturePurpose purpose, AraArchiveCaptureSource& source) {
  // Only the purpose's wait_for_gate flag is read here; the chosen function derives the limits
  // again from the purpose.
  return ara_capture_limits(purpose).wait_for_gate
             ? capture_ara_archives_blocking(gate, bindings, purpose, source)
             : try_capture_ara_archives(gate, bindings, purpose, source);
}

}  // namespace korvanel::project
