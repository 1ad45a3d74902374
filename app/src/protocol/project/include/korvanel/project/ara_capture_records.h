#pragma once

// What a capture of ARA document archives reports, and the purpose it is asked for with.
//
// The reply of a capture is a JSON array of results, each written compactly with every key:
// {"bindingId", "status", "documentArchive" (the archive record or null), "diagnostics"
// (always an array)}. The purpose is read from the command argument "purpose": "manualSave" or
// "autosave", also as a one-key object whose value is null.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"
#include "korvanel/project/ara_document_archive.h"

namespace korvanel::project {

enum class AraArchiveCaptureStatus : std::uint8_t { Captured, Retained, Failed };

constexpr auto json_enum(AraArchiveCaptureStatus*) {
  return daw::json::enumeration<AraArchiveCaptureStatus>({"captured", "retained", "failed"});
}

enum class AraArchiveCaptureCode : std::uint8_t {
  RuntimeUnavailable,
  CaptureFailed,
  LastGoodUsed,
  EncodeFailed,
  CommitFailed,
  AggregateLimitExceeded,
  BindingLimitExceeded,
  DeadlineExceeded,
  Cancelled,
  CaptureBusy,
};

constexpr auto json_enum(AraArchiveCaptureCode*) {
  return daw::json::enumeration<AraArchiveCaptureCode>(
      {"runtimeUnavailable", "captureFailed", "lastGoodUsed", "encodeFailed", "commitFailed",
       "aggregateLimitExceeded", "bindingLimitExceeded", "deadlineExceeded", "cancelled",
       "captureBusy"});
}

struct AraArchiveCaptureDiagnostic {
  std::string binding_id;
  AraArchiveCaptureCode code = AraArchiveCaptureCode::CaptureFailed;
  std::string message;
  bool operator==(const AraArchiveCaptureDiagnostic&) const = default;
};

constexpr auto json_record(AraArchiveCaptureDiagnostic*) {
  using daw::json::field;
  return daw::json::record<AraArchiveCaptureDiagnostic>(
      "AraArchiveCaptureDiagnostic", field("bindingId", &AraArchiveCaptureDiagnostic::binding_id),
      field("code", &AraArchiveCaptureDiagnostic::code),
      field("message", &AraArchiveCaptureDiagnostic::message));
}

struct AraArchiveCaptureResult {
  std::string binding_id;
  AraArchiveCaptureStatus status = AraArchiveCaptureStatus::Failed;
  // Shared with the binding that keeps it; null when the result carries none.
  std::shared_ptr<const AraDocumentArchive> document_archive;
  std::vector<AraArchiveCaptureDiagnostic> diagnostics;

  // Archives are compared by content.
  bool operator==(const AraArchiveCaptureResult& other) const;
};

constexpr auto json_record(AraArchiveCaptureResult*) {
  using daw::json::field;
  return daw::json::record<AraArchiveCaptureResult>(
      "AraArchiveCaptureResult", field("bindingId", &AraArchiveCaptureResult::binding_id),
      field("status", &AraArchiveCaptureResult::status),
      field("documentArchive", &AraArchiveCaptureResult::document_archive),
      field("diagnostics", &AraArchiveCaptureResult::diagnostics));
}

enum class AraArchiveCapturePurpose : std::uint8_t { ManualSave, Autosave };

constexpr auto json_enum(AraArchiveCapturePurpose*) {
  return daw::json::enumeration<AraArchiveCapturePurpose>({"manualSave", "autosave"});
}

}  // namespace korvanel::project
