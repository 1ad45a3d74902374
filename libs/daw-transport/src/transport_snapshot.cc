/*
 * Writes a TransportSnapshot as compact JSON through its json_record mapping.
 */
#include "daw/transport/transport_snapshot.h"

#include "daw/core/json/io.h"

namespace daw::transport {

std::string transport_snapshot_json(const TransportSnapshot& snapshot) {
  return daw::json::to_compact(snapshot);
}

}  // namespace daw::transport
