/*
 * Compares two archive capture results field by field; the document archives match when both
 * pointers are the same, including both null, or both point to equal archives.
 */
#include "korvanel/project/ara_capture_records.h"

namespace korvanel::project {

bool AraArchiveCaptureResult::operator==(const AraArchiveCaptureResult& other) const {
  const bool same_archive = document_archive == other.document_archive ||
                            (document_archive != nullptr && other.document_archive != nullptr &&
                             *document_archive == *other.document_archive);
  return binding_id == other.binding_id && status == other.status && same_archive &&
         diagnostics == other.diagnostics;
}

}  // namespace korvanel::project
