/*
 * Tests the JSON written for routing replies: the engine config reply's diagnostic list, a single
 * port status, the engine status and the clock state, each with camelCase keys in a fixed order.
 * It also checks that the generic compact writer, the parser and the command-reply wrapper agree
 * with each record's own to_json.
 */
#include "korvanel/routing/routing_replies.h"

#include <gtest/gtest.h>

#include <string>

#include "daw/core/json/io.h"
#include "daw/core/json/reply.h"

namespace korvanel::routing {
namespace {

TEST(EngineConfigReply, DiagnosticsAlwaysWrittenInListOrder) {
  // An empty diagnostic list is still written, as an empty array.
  EXPECT_EQ(to_json(EngineConfigReply{}), R"({"routingDiagnostics":[]})");
  const EngineConfigReply reply{{
      {PortKind::output, "main", PortRouteReason::unmapped},
      {PortKind::output, "cue", PortRouteReason::device_unavailable},
      {PortKind::output, "side", PortRouteReason::layout_mismatch},
      {PortKind::input, "mic", PortRouteReason::disabled},
      {PortKind::input, "line \"2\"", PortRouteReason::out_of_range},
  }};
  // Reasons are written in camelCase, and a quote inside a port id is escaped with a backslash.
  EXPECT_EQ(to_json(reply),
            R"({"routingDiagnostics":[)"
            R"({"portKind":"output","portId":"main","reason":"unmapped"},)"
            R"({"portKind":"output","portId":"cue","reason":"deviceUnavailable"},)"
            R"({"portKind":"output","portId":"side","reason":"layoutMismatch"},)"
            R"({"portKind":"input","portId":"mic","reason":"disabled"},)"
            R"({"portKind":"input","portId":"line \"2\"","reason":"outOfRange"}]})");
  // The command surface writes a body's result through the same declaration.
  EXPECT_EQ(daw::json::to_compact(reply), to_json(reply));
  // Parsing the written text and reading it back gives a reply equal to the original, so writing
  // and reading use the same field names.
  EXPECT_EQ(daw::json::read_parsed<EngineConfigReply>(
                daw::json::Document::parse(to_json(reply)).value().root())
                .value(),
            reply);
}

TEST(PortRouteStatus, OneStatus) {
  // An empty port id is written as an empty string.
  EXPECT_EQ(to_json(PortRouteStatus{PortKind::input, "", PortRouteReason::unmapped}),
            R"({"portKind":"input","portId":"","reason":"unmapped"})");
}

TEST(AudioEngineStatus, WrittenForms) {
  struct Case {
    AudioEngineStatus status;
    const char* json;
  };
  // A default status reports the output route unavailable and the input route active, with zero
  // rate, buffer and channels.
  const Case cases[] = {
      // No engine: the device id is null, never left out.
      {AudioEngineStatus{},
       R"({"running":false,"resolvedOutputDeviceId":null,"outputRouteState":"unavailable",)"
       R"("inputRouteState":"active","sampleRate":0,"bufferFrames":0,"channels":0})"},
      {AudioEngineStatus{true, "jack:system", RouteState::active, RouteState::unavailable, 48000,
                         256, 2},
       R"({"running":true,"resolvedOutputDeviceId":"jack:system","outputRouteState":"active",)"
       R"("inputRouteState":"unavailable","sampleRate":48000,"bufferFrames":256,"channels":2})"},
      {AudioEngineStatus{true, std::nullopt, RouteState::unavailable, RouteState::active,
                         4294967295U, 4294967295U, 65535},
       R"({"running":true,"resolvedOutputDeviceId":null,"outputRouteState":"unavailable",)"
       R"("inputRouteState":"active","sampleRate":4294967295,"bufferFrames":4294967295,)"
       R"("channels":65535})"},
  };
  // The largest values, 4294967295 for the two 32-bit counts and 65535 for channels, are written
  // as plain unsigned integers.
  for (const Case& c : cases) {
    EXPECT_EQ(to_json(c.status), c.json);
  }
}

TEST(AudioClockState, WrittenForms) {
  EXPECT_EQ(to_json(AudioClockState{}),
            R"({"status":"stopped","positionSamples":0,"sampleRate":0})");
  // A position of 18446744073709551615, the largest 64-bit value, is written in full, and the
  // status text passes through as given.
  EXPECT_EQ(to_json(AudioClockState{"loading", 18446744073709551615ULL, 44100}),
            R"({"status":"loading","positionSamples":18446744073709551615,"sampleRate":44100})");
}

TEST(RoutingReplies, CommandRepliesAreTheRecordsJson) {
  const AudioEngineStatus status{true, "hw:0", RouteState::active, RouteState::active, 44100,
                                 128,  2};
  // A successful result resolves, and its json is exactly the record's own to_json.
  const auto reply = daw::json::write_command_reply(daw::Result<AudioEngineStatus>(status));
  EXPECT_TRUE(reply.resolved());
  EXPECT_EQ(reply.json, to_json(status));
  // A failed result does not resolve, and its json is the failure message written as a JSON
  // string.
  const auto refused = daw::json::write_command_reply(
      daw::Result<EngineConfigReply>(daw::fail("duplicate output port descriptor: main")));
  EXPECT_FALSE(refused.resolved());
  EXPECT_EQ(refused.json, R"("duplicate output port descriptor: main")");
}

}  // namespace
}  // namespace korvanel::routing
