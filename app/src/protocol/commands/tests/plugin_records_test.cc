// The plug-in records the page reads, as exact bytes: the scan events, parameter values,
// gesture, window and header events, and a recovery failure with its identifier object.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "daw/core/json/io.h"
#include "korvanel/protocol/engine_event_payloads.h"
#include "korvanel/protocol/event_payloads.h"

namespace korvanel::protocol {
namespace {

// Each pair holds the writer's bytes and the expected bytes; building them all first lets one loop
// compare every case and show both texts on a mismatch.
TEST(PluginRecords, PayloadsAsTheirExactBytes) {
  // A float NaN and an infinity have no JSON form; as normalizedValue both are written as null and
  // their entries are kept.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Keys follow each record's declaration; values at type limits, 18446744073709551615 for
  // durationMs and 4294967295 for paramId, are written digit for digit, quotes in an instance id
  // are escaped, and the identifier's "format":"vst3" comes from its type, not from any argument
  // passed here.
  const std::pair<std::string, std::string> cases[] = {
      {daw::json::to_compact(PluginScanStartedEvent{12}), R"({"total":12})"},
      // completed before total
      {daw::json::to_compact(PluginScanProgressEvent{3, 12, "/usr/lib/vst3/ZamComp.vst3"}),
       R"({"completed":3,"total":12,"currentPath":"/usr/lib/vst3/ZamComp.vst3"})"},
      {daw::json::to_compact(PluginScanFailedItemEvent{"/a.vst3", "timed out"}),
       R"({"path":"/a.vst3","reason":"timed out"})"},
      // error written as null, never left out
      {daw::json::to_compact(PluginScanCompletedEvent{10, 2, 18446744073709551615u, std::nullopt}),
       R"({"indexedCount":10,"failedCount":2,"durationMs":18446744073709551615,"error":null})"},
      {daw::json::to_compact(PluginScanCompletedEvent{0, 0, 5, "cancelled"}),
       R"({"indexedCount":0,"failedCount":0,"durationMs":5,"error":"cancelled"})"},
      {daw::json::to_compact(PluginParamValue{4294967295u, 0.5f, true}),
       R"({"paramId":4294967295,"normalizedValue":0.5,"fromHost":true})"},
      {daw::json::to_compact(PluginParamChangedEvent{"i", {{1, nan, false}, {2, inf, true}}}),
       R"({"instanceId":"i","params":[{"paramId":1,"normalizedValue":null,"fromHost":false},)"
       R"({"paramId":2,"normalizedValue":null,"fromHost":true}]})"},
      {daw::json::to_compact(PluginParamChangedEvent{"i", {}}),
       R"({"instanceId":"i","params":[]})"},
      {daw::json::to_compact(PluginParamGestureEvent{"i", 7}), R"({"instanceId":"i","paramId":7})"},
      {daw::json::to_compact(PluginAutoRecoveredEvent{"i", "t", 2}),
       R"({"instanceId":"i","trackId":"t","panicCount":2})"},
      {daw::json::to_compact(PluginWindowClosedEvent{"inst \"1\""}),
       R"({"instanceId":"inst \"1\""})"},
      {daw::json::to_compact(PluginWindowHeaderActionEvent{"i", PluginHeaderAction::learn}),
       R"({"instanceId":"i","action":"learn"})"},
      {daw::json::to_compact(PluginWindowHeaderActionEvent{"i", PluginHeaderAction::clear}),
       R"({"instanceId":"i","action":"clear"})"},
      // the identifier object between trackId and displayLabel
      {daw::json::to_compact(RecoveryPluginFailure{
           "inst-1", "track-1", daw::plugin::Vst3PluginIdentifier{"/p/Comp.vst3", "ABCD"},
           "fx-0: Comp", BrokenPluginFailureKind::class_id_mismatch, "gone"}),
       R"({"instanceId":"inst-1","trackId":"track-1","identifier":{"format":"vst3",)"
       R"("path":"/p/Comp.vst3","classId":"ABCD"},"displayLabel":"fx-0: Comp",)"
       R"("failureKind":"classIdMismatch","message":"gone"})"},
  };
  // Each written text is compared with its expected text in table order.
  for (const auto& [written, expected] : cases)
    EXPECT_EQ(written, expected);
}

// Every failure kind is written as a camel-case JSON string; the table runs from not_found through
// other.
TEST(PluginRecords, FailureKindsInTheirOrder) {
  const std::pair<BrokenPluginFailureKind, const char*> kinds[] = {
      {BrokenPluginFailureKind::not_found, R"("notFound")"},
      {BrokenPluginFailureKind::factory_failed, R"("factoryFailed")"},
      {BrokenPluginFailureKind::class_id_mismatch, R"("classIdMismatch")"},
      {BrokenPluginFailureKind::activate_failed, R"("activateFailed")"},
      {BrokenPluginFailureKind::other, R"("other")"},
  };
  // to_compact on the enum alone writes a quoted JSON string, so the expected texts include their
  // quotes.
  for (const auto& [kind, text] : kinds)
    EXPECT_EQ(daw::json::to_compact(kind), text);
}

}  // namespace
}  // namespace korvanel::protocol
