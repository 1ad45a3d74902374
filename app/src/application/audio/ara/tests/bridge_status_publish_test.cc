/*
 * Checks that publish_ara_bridge_status stores the status in the registry and sends it to the page
 * as one ara:bridge-status event, and that a page refusing the event leaves the stored status in
 * place.
 */
#include "korvanel/ara/bridge_status_publish.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_emitter.h"

namespace korvanel::ara {
namespace {

using korvanel::testing::RecordedEvent;
using korvanel::testing::RecordingEmitter;

// Fails every emit with "page gone", like a page that has closed.
class RefusingPage final : public daw::PageEventEmitter {
 public:
  daw::Status emit(std::string_view, std::string_view) override { return daw::fail("page gone"); }
};

TEST(PublishAraBridgeStatus, RecordsThenSendsTheStatus) {
  AraBridgeRuntimeRegistry registry;
  RecordingEmitter page;
  const AraBridgeStatus degraded =
      degraded_status("b1", AraBridgeReasonCode::plugin_unavailable,
                      "ARA plug-in could not be instantiated: NotFound: gone");
  publish_ara_bridge_status(page, registry, degraded);
  EXPECT_EQ(registry.status_of("b1"), degraded);
  EXPECT_EQ(page.take(),
            (std::vector<RecordedEvent>{
                {"ara:bridge-status",
                 R"({"bindingId":"b1","state":"degraded","reasonCode":"pluginUnavailable",)"
                 R"("message":"ARA plug-in could not be instantiated: NotFound: gone",)"
                 R"("recoverable":true})"}}));

  // A page that refuses the event changes nothing about the recorded status.
  RefusingPage refusing;
  // The registry takes active_status even though the send fails, so recording does not depend on
  // delivery.
  publish_ara_bridge_status(refusing, registry, active_status("b1"));
  EXPECT_EQ(registry.status_of("b1"), active_status("b1"));
}

}  // namespace
}  // namespace korvanel::ara
