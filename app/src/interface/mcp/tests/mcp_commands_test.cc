// The six MCP commands through the invocation frame: what each answers to bad arguments and
// without its state, and then a whole exchange with a real agent (curl) on the loopback port.

#include "korvanel/mcp/mcp_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.h"
#include "daw/core/json/value.h"
#include "run_tool.h"

namespace korvanel::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvanel::testing::CommandHarness;

// The six command names, in the same order as kRows.
constexpr std::string_view kCommands[] = {"mcp_get_status",   "mcp_set_settings",
                                          "mcp_bridge_start", "mcp_bridge_stop",
                                          "mcp_bridge_status", "mcp_bridge_reply"};

// Declares each command under "mcp" for the harness's dispatch table.
const auto kRows = korvanel::testing::test_table<6>({
    interface::dispatch::declared<kMcpGetStatus>("mcp"),
    interface::dispatch::declared<kMcpSetSettings>("mcp"),
    interface::dispatch::declared<kMcpBridgeStart>("mcp"),
    interface::dispatch::declared<kMcpBridgeStop>("mcp"),
    interface::dispatch::declared<kMcpBridgeStatus>("mcp"),
    interface::dispatch::declared<kMcpBridgeReply>("mcp"),
});

// The harness with the bridge state managed over its application, as the shell manages it.
struct Harness {
  // Hands the shared state to the harness so commands can find it; without manage every command is
  // refused, as the first test shows.
  Harness() { state = harness.manage(std::make_shared<McpBridgeState>(harness.app())); }
  fs::path data() { return *harness.app().app_data_dir(); }
  fs::path descriptor() { return data() / "mcp-bridge.json"; }

  CommandHarness harness{kRows};
  std::shared_ptr<McpBridgeState> state;
};

// Builds the frame's argument error; e.g. ("settings", "mcp_set_settings", "x") gives "invalid
// args `settings` for command `mcp_set_settings`: x".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

// A bare harness with no managed state.
TEST(McpCommands, WithoutTheirStateEachIsRefusedByName) {
  CommandHarness harness{kRows};
  for (const std::string_view command : kCommands) {
    SCOPED_TRACE(std::string(command));
    // The state comes first: even a bad argument is not looked at.
    const auto answer = harness.call(command, R"({"settings":1,"reply":1})");
    EXPECT_EQ(answer.error(), "state not managed for field `state` on command `" +
                                  std::string(command) +
                                  "`. You must call `.manage()` before using this command");
  }
}

TEST(McpCommands, BadArgumentsAreRefusedWithTheFramesTextAndStartNothing) {
  struct Case {
    std::string_view command;
    std::string_view arguments;  // "bytes" for a raw bytes payload
    std::string key;
    std::string detail;
  };
  // Each row pairs a malformed argument with the frame's exact text; keys are case-sensitive, so
  // "Settings" counts as missing, and a one-element array is read positionally and fails for want
  // of 2 elements.
  const std::vector<Case> cases = {
      {"mcp_set_settings", "{}", "settings", "command mcp_set_settings missing required key settings"},
      {"mcp_set_settings", R"({"Settings":{"enabled":true,"writePermission":true}})", "settings",
       "command mcp_set_settings missing required key settings"},
      {"mcp_set_settings", "bytes", "settings",
       "command mcp_set_settings expected a value for key settings but the IPC call used a "
       "bytes payload"},
      {"mcp_set_settings", R"({"settings":null})", "settings",
       "invalid type: null, expected struct McpBridgeSettings"},
      {"mcp_set_settings", R"({"settings":true})", "settings",
       "invalid type: boolean `true`, expected struct McpBridgeSettings"},
      {"mcp_set_settings", R"({"settings":{"enabled":true}})", "settings",
       "missing field `writePermission`"},
      {"mcp_set_settings", R"({"settings":{"enabled":"yes","writePermission":false}})", "settings",
       "invalid type: string \"yes\", expected a boolean"},
      {"mcp_set_settings", R"({"settings":[true]})", "settings",
       "invalid length 1, expected struct McpBridgeSettings with 2 elements"},
      {"mcp_bridge_reply", "{}", "reply", "command mcp_bridge_reply missing required key reply"},
      {"mcp_bridge_reply", "bytes", "reply",
       "command mcp_bridge_reply expected a value for key reply but the IPC call used a bytes "
       "payload"},
      {"mcp_bridge_reply", R"({"reply":"r1"})", "reply",
       "invalid type: string \"r1\", expected struct McpBridgeReply"},
      {"mcp_bridge_reply", R"({"reply":{"response":{}}})", "reply", "missing field `requestId`"},
      {"mcp_bridge_reply", R"({"reply":{"requestId":"r1"}})", "reply", "missing field `response`"},
      {"mcp_bridge_reply", R"({"reply":{"requestId":7,"response":{}}})", "reply",
       "invalid type: integer `7`, expected a string"},
  };
  Harness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.arguments));
    // A raw two-byte payload takes the bytes path.
    const auto answer = c.arguments == "bytes" ? h.harness.call_bytes(c.command, "\x01\x02")
                                               : h.harness.call(c.command, c.arguments);
    ASSERT_TRUE(answer.rejected());
    EXPECT_EQ(answer.error(), invalid_args(c.key, c.command, c.detail));
  }
  // A well-formed reply that answers no request is the body's own refusal.
  EXPECT_EQ(h.harness.call("mcp_bridge_reply", R"({"reply":{"requestId":"r1","response":null}})")
                .error(),
            "mcp bridge request is not pending");

  // None of the refused calls started the bridge, wrote the descriptor or sent an event.
  const auto status = h.state->run_status();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->running);
  EXPECT_FALSE(fs::exists(h.descriptor()));
  EXPECT_TRUE(h.harness.app().events().empty());
}

TEST(McpCommands, StatusAndSettingsWithoutADataFolderAnswerItsText) {
  Harness h;
  // Each command that needs the data folder returns the folder's error text unchanged, while
  // mcp_bridge_status needs no folder and still answers.
  h.harness.app().fail_app_data_dir("unknown path");
  for (const auto& [command, arguments] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"mcp_get_status", "{}"},
           {"mcp_bridge_start", "{}"},
           {"mcp_set_settings", R"({"settings":{"enabled":false,"writePermission":true}})"}}) {
    SCOPED_TRACE(std::string(command));
    EXPECT_EQ(h.harness.call(command, arguments).error(), "unknown path");
  }
  EXPECT_EQ(h.harness.call("mcp_bridge_status", "{}").json(), R"({"running":false,"descriptor":null})");
}

// The descriptor's members as the bridge wrote them.
struct Descriptor {
  std::uint16_t port = 0;
  std::string token;
};

// On a parse failure the test is marked failed and a zero port with an empty token is returned.
Descriptor read_descriptor(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto document = daw::json::Document::parse(text.str());
  EXPECT_TRUE(document) << text.str();
  if (!document) return {};
  return {static_cast<std::uint16_t>(document->root().find("port")->as_unsigned()),
          std::string(document->root().find("token")->as_string())};
}

// An agent's request with curl: the token in a header file, never on the command line.
korvanel::testing::ToolOutput curl_post(const fs::path& folder, const Descriptor& bridge,
                                        const std::string& body) {
  // The token goes in a header file read through "@", so it never appears in curl's arguments.
  const fs::path headers = folder / "agent-headers.txt";
  std::ofstream(headers) << "x-korvanel-mcp-token: " << bridge.token
                         << "\nContent-Type: application/json\n";
  // --max-time 20 bounds a hung request, and --show-error puts curl's message in the output.
  return korvanel::testing::run_tool({"curl", "--silent", "--show-error", "--max-time", "20",
                                      "--header", "@" + headers.string(), "--data-binary", body,
                                      "http://127.0.0.1:" + std::to_string(bridge.port) + "/mcp"});
}

// mcp_bridge_start without settings starts with write permission off; the whole exchange runs
// through the commands and a real curl.
TEST(McpCommands, AnAgentsRequestReachesThePageAndItsReplyReachesTheAgent) {
  Harness h;
  auto started = h.harness.call("mcp_bridge_start", "{}");
  ASSERT_TRUE(started.resolved()) << started.error();
  const Descriptor bridge = read_descriptor(h.descriptor());
  ASSERT_NE(bridge.port, 0);
  ASSERT_EQ(bridge.token.size(), 36u);
  // The reply is the descriptor, write permission off.
  EXPECT_EQ(started.json(), R"({"host":"127.0.0.1","port":)" + std::to_string(bridge.port) +
                                R"(,"token":")" + bridge.token + R"(","url":"http://127.0.0.1:)" +
                                std::to_string(bridge.port) + R"(/mcp","pid":)" +
                                std::to_string(::getpid()) + R"(,"writePermission":false})");
  auto running = h.harness.call("mcp_bridge_status", "{}");
  EXPECT_EQ(running.json().rfind(R"({"running":true,"descriptor":{"host":"127.0.0.1","port":)", 0),
            0u)
      << running.json();
  auto listening = h.harness.call("mcp_get_status", "{}");
  EXPECT_EQ(listening.json(), R"({"settings":{"enabled":true,"writePermission":false},)"
                              R"("listening":true,"port":)" +
                                  std::to_string(bridge.port) + R"(,"descriptorPath":")" +
                                  h.descriptor().string() + R"("})");

  // curl blocks until the page replies, so it runs on its own thread while this thread plays the
  // page.
  auto agent = std::async(std::launch::async, [&] {
    return curl_post(h.harness.app().root(), bridge,
                     R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})");
  });
  // The request arrives as "mcp:request".
  std::string request_id;
  // Polls the app's events for up to 20 s until the forwarded request shows up.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (request_id.empty() && std::chrono::steady_clock::now() < until) {
    for (const auto& event : h.harness.app().events()) {
      if (event.name != "mcp:request") continue;
      auto payload = daw::json::Document::parse(event.payload);
      ASSERT_TRUE(payload);
      request_id = std::string(payload->root().find("requestId")->as_string());
      EXPECT_EQ(event.payload, R"({"requestId":")" + request_id +
                                   R"(","request":{"id":7,"jsonrpc":"2.0","method":"tools/list"},)"
                                   R"("writePermission":false})");
    }
    if (request_id.empty()) std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(request_id.empty());

  auto replied = h.harness.call(
      "mcp_bridge_reply", R"({"reply":{"requestId":")" + request_id +
                              R"(","response":{"jsonrpc":"2.0","id":7,"result":{"tools":[]}}}})");
  // A delivered reply resolves the command to null.
  EXPECT_EQ(replied.json(), "null");
  const auto answered = agent.get();
  EXPECT_EQ(answered.exit_code, 0) << answered.output;
  EXPECT_EQ(answered.output, R"({"id":7,"jsonrpc":"2.0","result":{"tools":[]}})");

  // Stopped: the descriptor goes, the port is free, a second agent is refused.
  EXPECT_EQ(h.harness.call("mcp_bridge_stop", "{}").json(), "null");
  EXPECT_FALSE(fs::exists(h.descriptor()));
  EXPECT_EQ(h.harness.call("mcp_bridge_status", "{}").json(), R"({"running":false,"descriptor":null})");
  const auto refused = curl_post(h.harness.app().root(), bridge, R"({"jsonrpc":"2.0","id":8})");
  EXPECT_EQ(refused.exit_code, 7) << refused.output;  // curl: could not connect
  // Only the one forwarded request reached the page; the refused second agent added no event.
  EXPECT_EQ(h.harness.app().events().size(), 1u);
}

}  // namespace
}  // namespace korvanel::mcp
