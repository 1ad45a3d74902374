#include "korvanel/ara/bridge_status_publish.h"

#include <string>
#include <utility>

#include "daw/core/json/io.h"

namespace korvanel::ara {

void publish_ara_bridge_status(daw::PageEventEmitter& page, AraBridgeRuntimeRegistry& registry,
                               AraBridgeStatus status) {
  const std::string payload = daw::json::to_compact(status);
  registry.set_status(std::move(status));
  (void)page.emit(protocol::kAraBridgeStatusEvent, payload);
}

}  // namespace korvanel::ara
