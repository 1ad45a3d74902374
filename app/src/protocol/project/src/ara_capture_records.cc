/*
 * Compares two capture results field by field, judging the document archives with same_contents
 * and every other field with ==.
 */
#include "korvanel/project/ara_capture_records.h"

namespace korvanel::project {

bool AraArchiveCaptureResult::operator==(const AraArchiveCaptureResult& other) const {
  return binding_id == other.binding_id && status == other.status &&
         same_contents(document_archive, other.document_archive) &&
         diagnostics == other.diagnostics;
}

}  // namespace korvanel::project
