/*
 * Checks the MCP bridge records: the settings and reply arguments read in object and array form,
 * the exact compact bytes of the descriptor, status and run-status replies, and the payload of the
 * mcp:request event. The `any` helper parses JSON text into an AnyValue and unwraps it with
 * value(), so it is only given valid JSON. kDescriptor is shared by the byte checks and the
 * round-trip checks. AnyValue content is compared through its canonical text, where object keys
 * come out sorted and whitespace is dropped.
 */
#include "korvanel/protocol/mcp_records.h"

#include <gtest/gtest.h>

#include <string>

#include "command_arg_support.h"
#include "daw/core/json/io.h"
#include "daw/core/json/reply.h"
#include "json_read_support.h"

namespace korvanel::protocol {
namespace {

using daw::json::AnyValue;
using daw::json::ReadMode;
using daw::json::to_compact;
using korvanel::testing::expect_mode_errors;
using korvanel::testing::kBothModes;
using korvanel::testing::ModeErrorCase;
using korvanel::testing::read_in;
using testing::argument_error;
using testing::read_argument;

AnyValue any(std::string_view text) {
  return AnyValue::parse(text).value();
}

// Written keys follow this field order: host, port, token, url, pid, writePermission.
const McpBridgeDescriptor kDescriptor{
    "127.0.0.1", 40123, "3f2b8c1e-9a4d-4e6f-8b7a-0c1d2e3f4a5b", "http://127.0.0.1:40123/mcp",
    4242,        true};

TEST(McpBridgeSettings, ReadsAndRefuses) {
  for (const ReadMode mode : kBothModes) {
    // The array form is [enabled, writePermission], and the object form accepts the keys in any
    // order: writePermission true with enabled false gives {false, true}.
    EXPECT_EQ(read_in<McpBridgeSettings>(mode, "[true, false]").value(),
              (McpBridgeSettings{true, false}));
    EXPECT_EQ(
        read_in<McpBridgeSettings>(mode, R"({"writePermission": true, "enabled": false})").value(),
        (McpBridgeSettings{false, true}));
  }
  // Only the three-element array names two distinct texts, one for each read mode. A string "true"
  // and a null writePermission are both refused, so there is no coercion to boolean and no default
  // for a null value.
  const ModeErrorCase cases[] = {
      {"[true]", nullptr, "invalid length 1, expected struct McpBridgeSettings with 2 elements"},
      {"[true, true, true]", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected fewer elements in array"},
      {"{}", nullptr, "missing field `enabled`"},
      {R"({"enabled": "true", "writePermission": false})", nullptr,
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"enabled": true, "writePermission": null})", nullptr,
       "invalid type: null, expected a boolean"},
      {"1", nullptr, "invalid type: integer `1`, expected struct McpBridgeSettings"},
  };
  expect_mode_errors<McpBridgeSettings>(cases);
}

// `response` takes any JSON value, null included, and may come before requestId; its text() is
// canonical, so 42.50 becomes 42.5 and keys {"b","a"} come out as {"a","b"}.
TEST(McpBridgeReply, AnyResponseIsTakenAsItCame) {
  struct Case {
    const char* reply;
    const char* response;  // canonical text
  };
  const Case cases[] = {
      {R"({"requestId": "r1", "response": null})", "null"},
      {R"(["r1", null])", "null"},
      {R"({"requestId": "r1", "response": [1, "two", {"b": 1, "a": 2}]})",
       R"([1,"two",{"a":2,"b":1}])"},
      {R"(["r1", 42.50])", "42.5"},
      {R"({"response": {"jsonrpc": "2.0", "id": 7, "result": {}}, "requestId": "r1"})",
       R"({"id":7,"jsonrpc":"2.0","result":{}})"},
  };
  for (const Case& c : cases) {
    const auto read = read_argument<McpBridgeReply>("mcp_bridge_reply", "reply", c.reply);
    ASSERT_TRUE(read) << c.reply << ": " << read.error();
    EXPECT_EQ(read->request_id, "r1");
    EXPECT_EQ(read->response.text(), c.response) << c.reply;
  }
  struct ErrorCase {
    const char* reply;
    const char* message;
  };
  // `response` must be present even though null is accepted as its value, while a null requestId
  // is refused as a non-string.
  const ErrorCase errors[] = {
      {R"({"requestId": "r1"})", "missing field `response`"},
      {R"({"response": 1})", "missing field `requestId`"},
      {R"({"requestId": null, "response": 1})", "invalid type: null, expected a string"},
      {R"(["r1"])", "invalid length 1, expected struct McpBridgeReply with 2 elements"},
      {R"(["r1", 1, 2])", "invalid length 3, expected fewer elements in array"},
      {R"("r1")", R"(invalid type: string "r1", expected struct McpBridgeReply)"},
  };
  for (const ErrorCase& c : errors) {
    EXPECT_EQ(read_argument<McpBridgeReply>("mcp_bridge_reply", "reply", c.reply).error(),
              argument_error("mcp_bridge_reply", "reply", c.message))
        << c.reply;
  }
}

TEST(McpReplies, ExactBytes) {
  const std::string descriptor =
      R"({"host":"127.0.0.1","port":40123,"token":"3f2b8c1e-9a4d-4e6f-8b7a-0c1d2e3f4a5b",)"
      R"("url":"http://127.0.0.1:40123/mcp","pid":4242,"writePermission":true})";
  EXPECT_EQ(to_compact(kDescriptor), descriptor);
  // The descriptor file holds the same keys, pretty-printed.
  const std::string pretty = daw::json::to_pretty(kDescriptor);
  EXPECT_NE(pretty, descriptor);
  EXPECT_EQ(read_in<McpBridgeDescriptor>(ReadMode::buffered, pretty).value(), kDescriptor);

  // Settings are nested as an object, and a port of std::nullopt is written as null rather than
  // being left out.
  EXPECT_EQ(to_compact(McpBridgeStatus{{false, false}, false, std::nullopt, "/d/mcp-bridge.json"}),
            R"({"settings":{"enabled":false,"writePermission":false},"listening":false,)"
            R"("port":null,"descriptorPath":"/d/mcp-bridge.json"})");
  EXPECT_EQ(to_compact(McpBridgeStatus{{true, true}, true, 40123, "/d/mcp-bridge.json"}),
            R"({"settings":{"enabled":true,"writePermission":true},"listening":true,)"
            R"("port":40123,"descriptorPath":"/d/mcp-bridge.json"})");

  // mcp_run_status sets `running` from whether a descriptor is present and embeds that descriptor
  // as the same bytes that to_compact writes alone.
  EXPECT_EQ(to_compact(mcp_run_status(std::nullopt)), R"({"running":false,"descriptor":null})");
  EXPECT_EQ(to_compact(mcp_run_status(kDescriptor)),
            R"({"running":true,"descriptor":)" + descriptor + "}");
}

TEST(McpRequestEvent, WritesTheRequestWithSortedKeys) {
  const auto event = mcp_request_event(
      {"0b6f3c2a-1d4e-4f5a-9b8c-7d6e5f4a3b2c",
       any(R"({"method": "tools/call", "jsonrpc": "2.0", "params": {"z": [1, 2.0], "a": "\n"}})"),
       false});
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "mcp:request");
  EXPECT_EQ(event->payload,
            R"({"requestId":"0b6f3c2a-1d4e-4f5a-9b8c-7d6e5f4a3b2c","request":{"jsonrpc":"2.0",)"
            R"("method":"tools/call","params":{"a":"\n","z":[1,2.0]}},"writePermission":false})");
}

}  // namespace
}  // namespace korvanel::protocol
