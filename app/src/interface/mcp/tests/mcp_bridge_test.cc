// The bridge's lifecycle, descriptor file and the forwarding of requests to the page.

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "korvanel/mcp/mcp_commands.h"
#include "mcp_test_support.h"
#include "recording_app_handle.h"

namespace korvanel::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::error_response;
using testing::response;
using testing::RunningBridge;

// Reads the file as raw bytes so the descriptor text can be compared exactly.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Masks to the permission bits so modes like 0600 and 0700 compare without the file-type bits.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// An application whose data folder does not exist yet: the bridge's start makes it.
struct FreshApp {
  // Runs after both members are built, so each test begins with a data folder the bridge must
  // create itself.
  FreshApp() { fs::remove_all(data); }
  korvanel::testing::RecordingAppHandle app;
  // Declared after app, so it is initialized from an already constructed handle.
  const fs::path data = *app.app_data_dir();
};

// The json text must parse, as the parse result is dereferenced.
McpBridgeReply reply_to(const std::string& id, const char* json) {
  McpBridgeReply reply;
  reply.request_id = id;
  reply.response = *daw::json::AnyValue::parse(json);
  return reply;
}

// Takes one bridge state through off, on, a permission change, a restart and off again, checking
// status, descriptor file and forwarding at each step.
TEST(McpBridgeLifecycle, SettingsStatusDescriptorAndRestart) {
  FreshApp fresh;
  const fs::path data = fresh.data;
  const fs::path descriptor_path = data / "mcp-bridge.json";
  testing::RecordingPage page;
  McpBridgeState state(page, testing::short_timings());

  // Before any start, status reports disabled settings, no listener, no port, and the descriptor
  // path although the file is absent.
  auto initial = mcp_get_status_body(state, fresh.app);
  ASSERT_TRUE(initial) << initial.error();
  EXPECT_EQ(*initial,
            (McpBridgeStatus{{false, false}, false, std::nullopt, descriptor_path.string()}));
  EXPECT_FALSE(fs::exists(descriptor_path));

  auto on = mcp_set_settings_body(state, {true, true}, fresh.app);
  ASSERT_TRUE(on) << on.error();
  ASSERT_TRUE(on->listening);
  ASSERT_TRUE(on->port.has_value());
  EXPECT_EQ(on->settings, (McpBridgeSettings{true, true}));
  auto running = mcp_bridge_status_body(state);
  ASSERT_TRUE(running && running->running);
  const McpBridgeDescriptor first = *running->descriptor;
  EXPECT_EQ(first.port, *on->port);
  EXPECT_EQ(first.host, "127.0.0.1");
  EXPECT_EQ(first.url, "http://127.0.0.1:" + std::to_string(first.port) + "/mcp");
  EXPECT_EQ(first.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(first.token.size(), 36u);
  // Compared byte for byte, so key order, two-space indentation and the lack of a trailing newline
  // are all part of the check.
  EXPECT_EQ(read_file(descriptor_path),
            "{\n  \"host\": \"127.0.0.1\",\n  \"port\": " + std::to_string(first.port) +
                ",\n  \"token\": \"" + first.token + "\",\n  \"url\": \"" + first.url +
                "\",\n  \"pid\": " + std::to_string(first.pid) +
                ",\n  \"writePermission\": true\n}");
  // Owner-only modes: 0600 on the descriptor and 0700 on the folder the bridge created.
  EXPECT_EQ(mode_of(descriptor_path), 0600u);
  EXPECT_EQ(mode_of(data), 0700u);

  // Turning write permission off keeps the port and the token and rewrites the file; the
  // next forwarded request carries the new value.
  auto off = mcp_set_settings_body(state, {true, false}, fresh.app);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(off->port, first.port);
  auto rewritten = mcp_bridge_status_body(state);
  EXPECT_EQ(rewritten->descriptor->token, first.token);
  EXPECT_NE(read_file(descriptor_path).find("\"writePermission\": false"), std::string::npos);
  // The page answers each forwarded request at once with 1, so round_trip gets a reply without
  // waiting for the reply timeout.
  page.set_on_request([&](const std::string& id, const std::string&) {
    (void)state.deliver_reply(reply_to(id, "1"));
  });
  const std::string request = "POST /mcp HTTP/1.1\r\nx-korvanel-mcp-token: " + first.token +
                              "\r\nContent-Length: 2\r\n\r\n{}";
  EXPECT_EQ(testing::round_trip(first.port, request), response(200, "1"));
  // The last event sent to the page carries the write permission in force when the request came
  // in.
  EXPECT_NE(page.events().back().second.find("\"writePermission\":false"), std::string::npos);

  // mcp_bridge_start on a running bridge: same port and token, write permission off.
  ASSERT_TRUE(mcp_set_settings_body(state, {true, true}, fresh.app));
  // Settings were switched back to write permission on just above, yet the start result reports it
  // off.
  auto started = mcp_bridge_start_body(state, fresh.app);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->port, first.port);
  EXPECT_EQ(started->token, first.token);
  EXPECT_FALSE(started->write_permission);

  // Disabling removes the file, keeps the asked write permission, closes the port.
  auto disabled = mcp_set_settings_body(state, {false, true}, fresh.app);
  ASSERT_TRUE(disabled) << disabled.error();
  EXPECT_EQ(*disabled,
            (McpBridgeStatus{{false, true}, false, std::nullopt, descriptor_path.string()}));
  EXPECT_FALSE(fs::exists(descriptor_path));
  // -1 from connect_loopback shows nothing accepts on the old port any more.
  EXPECT_EQ(testing::connect_loopback(first.port), -1);
  // Stopping an already stopped bridge still succeeds.
  EXPECT_TRUE(mcp_bridge_stop_body(state));  // stopping a stopped bridge

  // A new start makes a new token; the old one is refused by the new listener.
  auto again = mcp_bridge_start_body(state, fresh.app);
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->token, first.token);
  const std::string old_token_request =
      "POST /mcp HTTP/1.1\r\nx-korvanel-mcp-token: " + first.token +
      "\r\nContent-Length: 2\r\n\r\n{}";
  // The old token reaches the new listener and is answered with 401.
  EXPECT_EQ(testing::round_trip(again->port, old_token_request),
            error_response(401, "unauthorized"));
}

// A regular file where the data folder belongs makes the start fail; the settings still record
// enabled while nothing listens.
TEST(McpBridgeLifecycle, AFailedStartKeepsTheWishAndListensNowhere) {
  FreshApp fresh;
  std::ofstream(fresh.data) << "a file where the data folder should be";
  testing::RecordingPage page;
  McpBridgeState state(page);
  auto on = mcp_set_settings_body(state, {true, false}, fresh.app);
  ASSERT_FALSE(on);
  // rfind at position 0 checks that the error begins with this prefix.
  EXPECT_EQ(on.error().rfind("create app data dir: ", 0), 0u) << on.error();
  auto status = mcp_get_status_body(state, fresh.app);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->settings.enabled);
  EXPECT_FALSE(status->listening);
}

// Only the destructor runs between the two scope checks, so leaving the scope is what removes the
// file and closes the port.
TEST(McpBridgeLifecycle, ShutDownRemovesTheDescriptor) {
  korvanel::testing::ScratchDir dir("mcp-shutdown");
  testing::RecordingPage page;
  const fs::path descriptor = dir.path() / "mcp-bridge.json";
  std::uint16_t port = 0;
  {
    McpBridgeState state(page);
    auto started = state.start(dir.path(), false);
    ASSERT_TRUE(started) << started.error();
    port = started->port;
    ASSERT_TRUE(fs::exists(descriptor));
  }
  EXPECT_FALSE(fs::exists(descriptor));
  EXPECT_EQ(testing::connect_loopback(port), -1);
}

TEST(McpBridgeLifecycle, StaleDescriptorCleanup) {
  korvanel::testing::ScratchDir dir("mcp-stale");
  const fs::path descriptor = dir.path() / "mcp-bridge.json";
  // Builds descriptor text in which only the pid differs between cases.
  const auto descriptor_of = [](std::uint32_t pid) {
    McpBridgeDescriptor record{"127.0.0.1", 1, "t", "u", pid, false};
    return mcp_descriptor_text(record);
  };
  // A live process other than us, and one that has ended.
  const pid_t live = ::fork();
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  // This child exits and is reaped at once, so its pid names an ended process.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);

  // Each case writes the file or not, runs the cleanup and checks whether the file survived; only
  // the live other process's file is kept.
  const struct {
    const char* name;
    std::optional<std::string> content;
    bool kept;
  } cases[] = {
      {"no file", std::nullopt, false},
      {"a live instance's file", descriptor_of(static_cast<std::uint32_t>(live)), true},
      {"a dead process's file", descriptor_of(static_cast<std::uint32_t>(dead)), false},
      {"our own pid (left by a crash of this process id)",
       descriptor_of(static_cast<std::uint32_t>(::getpid())), false},
      {"not a descriptor", std::string("garbage"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content) dir.write("mcp-bridge.json", *c.content);
    // Cleanup reports success even when no file exists.
    ASSERT_TRUE(cleanup_stale_mcp_descriptor(dir.path()));
    EXPECT_EQ(fs::exists(descriptor), c.kept);
    // Removing between cases keeps one case's file from carrying into the next.
    fs::remove(descriptor);
  }
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
}

// Connects to the bridge's port on every non-loopback IPv4 address of the host, and each connect
// must fail.
TEST(McpBridgeLifecycle, NoAnswerOnOtherAddressesOfTheHost) {
  RunningBridge bridge;
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  int tried = 0;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in address{};
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    if ((ntohl(address.sin_addr.s_addr) >> 24) == 127) continue;
    address.sin_port = htons(bridge.descriptor.port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_NE(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ++tried;
  }
  ::freeifaddrs(list);
  // The skip comes after the loop, so every address that was found has already been checked.
  if (tried == 0) GTEST_SKIP() << "this host has no non-loopback IPv4 address";
}

// The page replies synchronously inside its request callback, and the promise hands the request id
// back to the test thread.
TEST(McpForwarding, TheAnswerTheRequestAndWhatComesAfter) {
  RunningBridge bridge;
  std::promise<std::string> first_id;
  bridge.page.set_on_request([&](const std::string& id, const std::string&) {
    (void)bridge.state.deliver_reply(
        reply_to(id, R"({"jsonrpc":"2.0","id":1,"result":{"z":1,"a":2}})"));
    first_id.set_value(id);
  });
  // Keys come back sorted ("a" before "z", "id" before "jsonrpc"), so the page's response is
  // re-serialized rather than passed through.
  EXPECT_EQ(
      bridge.post(R"({"method":"x","id":1,"jsonrpc":"2.0","params":{"b":[1,{"d":0,"c":1}]}})"),
      response(200, R"({"id":1,"jsonrpc":"2.0","result":{"a":2,"z":1}})"));
  const std::string id = first_id.get_future().get();
  // The forwarded request is sorted at every depth too ("c" before "d" inside the array), wrapped
  // with the request id and writePermission false.
  EXPECT_EQ(
      bridge.page.events().front().second,
      R"({"requestId":")" + id +
          R"(","request":{"id":1,"jsonrpc":"2.0","method":"x","params":{"b":[1,{"c":1,"d":0}]}},"writePermission":false})");
  // Once answered, the id is no longer pending, so a second reply is refused and no entry is left.
  auto late = bridge.state.deliver_reply(reply_to(id, "null"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "mcp bridge request is not pending");
  EXPECT_EQ(bridge.state.pending_requests(), 0u);
}

TEST(McpForwarding, OutcomesOtherThanAnAnswer) {
  {
    SCOPED_TRACE("null is an answer; the later of two replies wins");
    RunningBridge bridge;
    // Both replies land before the bridge takes the result, and the HTTP answer is null, the later
    // one.
    bridge.page.set_on_request([&](const std::string& id, const std::string&) {
      (void)bridge.state.deliver_reply(reply_to(id, "1"));
      (void)bridge.state.deliver_reply(reply_to(id, "null"));
    });
    EXPECT_EQ(bridge.post("[1]"), response(200, "null"));
  }
  {
    SCOPED_TRACE("the page never answers");
    RunningBridge bridge;
    // With short timings the bridge answers on its own with a JSON-RPC error carrying the
    // request's id "q" and the code renderer_timeout.
    EXPECT_EQ(
        bridge.post(R"({"id":"q"})"),
        response(
            200,
            R"({"error":{"code":-32000,"data":{"code":"renderer_timeout"},"message":"renderer did not reply"},"id":"q","jsonrpc":"2.0"})"));
    // After the timeout the id is dropped, so a late reply is refused.
    const std::string id = bridge.page.wait_for_requests(1).front();
    EXPECT_EQ(bridge.state.deliver_reply(reply_to(id, "1")).error(),
              "mcp bridge request is not pending");
  }
  {
    SCOPED_TRACE("the page cannot be reached");
    RunningBridge bridge;
    // The page refuses delivery: its text becomes the error message, id is null because the
    // request had none, and nothing stays pending.
    bridge.page.set_refusal("webview gone");
    EXPECT_EQ(
        bridge.post(R"({"method":"notify"})"),
        response(
            200,
            R"({"error":{"code":-32000,"data":{"code":"renderer_unavailable"},"message":"webview gone"},"id":null,"jsonrpc":"2.0"})"));
    EXPECT_EQ(bridge.state.pending_requests(), 0u);
  }
}

// Three posts wait under a 30 s reply timeout, and stop must answer each with a cancelled error
// within 1 s.
TEST(McpForwarding, StoppingCancelsEveryWaitingRequest) {
  McpBridgeTimings timings = testing::short_timings();
  timings.reply_timeout = std::chrono::milliseconds(30000);
  RunningBridge bridge(timings);
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 3; ++i) {
    answers.push_back(std::async(std::launch::async, [&bridge, i] {
      return bridge.post(R"({"id":)" + std::to_string(i) + "}");
    }));
  }
  bridge.page.wait_for_requests(3);
  // Waits at most about 1 s (200 × 5 ms) until all three are registered, so stop finds every one
  // pending.
  for (int i = 0; i < 200 && bridge.state.pending_requests() < 3; ++i)
    std::this_thread::sleep_for(5ms);
  const auto stopped_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(bridge.state.stop());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(
        answers[static_cast<std::size_t>(i)].get(),
        response(
            200,
            R"({"error":{"code":-32000,"data":{"code":"cancelled"},"message":"mcp bridge shutting down"},"id":)" +
                std::to_string(i) + R"(,"jsonrpc":"2.0"})"));
  }
  // Far below the 30 s timeout, so the answers came from cancellation.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 1s);
  EXPECT_EQ(bridge.state.pending_requests(), 0u);
}

}  // namespace
}  // namespace korvanel::mcp
