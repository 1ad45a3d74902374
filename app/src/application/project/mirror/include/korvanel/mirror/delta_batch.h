#pragma once

// The page's edit envelope: the protocol version, the page's project session, the batch's
// transaction id, the revision it was made against and the one it produces, and its changes
// in the order they apply. A batch reaches the mirror as a command argument, an already parsed
// value; the first error anywhere in it fails the whole batch.

#include <cstdint>
#include <string>
#include <vector>

#include "daw/core/json/codec.h"
#include "daw/core/json/record.h"
#include "korvanel/mirror/delta_change.h"

namespace korvanel::mirror {

struct ProjectDeltaBatch {
  // An absent key reads as 0, which the mirror answers as a protocol mismatch; null is
  // refused. The array form needs all six elements.
  std::uint32_t protocol_version = 0;
  std::string project_session_id;
  std::string transaction_id;
  std::uint64_t base_revision = 0;
  std::uint64_t revision = 0;
  std::vector<ProjectDeltaChange> changes;
  bool operator==(const ProjectDeltaBatch&) const = default;
};

constexpr auto json_record(ProjectDeltaBatch*) {
  using daw::json::field;
  using B = ProjectDeltaBatch;
  return daw::json::record<B>(
      "ProjectDeltaBatch", field("protocolVersion", &B::protocol_version).default_if_missing(),
      field("projectSessionId", &B::project_session_id), field("transactionId", &B::transaction_id),
      field("baseRevision", &B::base_revision), field("revision", &B::revision),
      field("changes", &B::changes));
}

}  // namespace korvanel::mirror

namespace daw::json {

// The batch's codec lives in one translation unit: its readers are the whole protocol.
template <>
struct Codec<korvanel::mirror::ProjectDeltaBatch> {
  static bool read(const Value& value, korvanel::mirror::ProjectDeltaBatch& out,
                   ReadContext& context);
  static void write(Writer& writer, const korvanel::mirror::ProjectDeltaBatch& value);
};

}  // namespace daw::json
