/*
 * Tests revealing a file in three layers. reveal_uris turns an absolute path into the item's file
 * URI and its folder's, and reveal_path with a fake backend shows the fallback from the file
 * manager to opening the folder. Two end-to-end tests run the command against a private
 * dbus-daemon: one with a recording FileManager1 service on it, the other with an empty bus so the
 * command falls back to a desktop entry installed as the default folder handler, which writes its
 * argument to a file.
 */
#include "korvanel/interface/file_commands/reveal.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "file_test_support.h"

extern char** environ;

namespace korvanel::interface::file_commands {
namespace {

// Spaces, double quotes and # are percent-encoded and non-ASCII letters byte by byte in UTF-8 (ü
// gives %C3%BC), the apostrophe is kept, a trailing slash is dropped, and the folder of "/" is "/"
// itself.
TEST(RevealUris, EscapeThePathAndNameItsFolder) {
  const struct {
    const char* path;
    const char* item;
    const char* folder;
  } cases[] = {
      {"/home/u/My Songs/a b.kvl", "file:///home/u/My%20Songs/a%20b.kvl",
       "file:///home/u/My%20Songs"},
      {"/q/say \"hi\" it's.wav", "file:///q/say%20%22hi%22%20it's.wav", "file:///q"},
      {"/h/#1.mid", "file:///h/%231.mid", "file:///h"},
      {"/ü/Chœur.wav", "file:///%C3%BC/Ch%C5%93ur.wav", "file:///%C3%BC"},
      {"/-rf/--help", "file:///-rf/--help", "file:///-rf"},
      {"/folder/", "file:///folder", "file:///"},
      {"/", "file:///", "file:///"},
  };
  for (const auto& c : cases) {
    const auto uris = reveal_uris(c.path);
    ASSERT_TRUE(uris) << c.path;
    EXPECT_EQ(uris->item, c.item) << c.path;
    EXPECT_EQ(uris->folder, c.folder) << c.path;
  }
  EXPECT_EQ(reveal_uris("-rf").error(), "path must be absolute: -rf");
}

TEST(RevealPath, FallsBackToTheFolderOnlyWhenTheFileManagerFails) {
  std::vector<std::string> shown, opened;
  bool manager_answers = true;
  // The first callback asks the file manager to show the item and the second opens a URI; the
  // first fails only while manager_answers is false.
  const RevealBackend backend{[&](const std::string& uri) -> daw::Status {
                                shown.push_back(uri);
                                if (manager_answers) return {};
                                return daw::fail("The name is not activatable");
                              },
                              [&](const std::string& uri) -> daw::Status {
                                opened.push_back(uri);
                                return {};
                              }};
  ASSERT_TRUE(reveal_path("/a/b c.wav", backend));
  EXPECT_EQ(shown, std::vector<std::string>{"file:///a/b%20c.wav"});
  EXPECT_TRUE(opened.empty());
  manager_answers = false;
  // Once the manager fails, reveal_path still reports success and opens the parent folder's URI
  // instead.
  ASSERT_TRUE(reveal_path("/a/b c.wav", backend));
  EXPECT_EQ(opened, std::vector<std::string>{"file:///a"});
}

// A private message bus (dbus-daemon with a configuration of our own: no activatable
// services), and optionally a FileManager1 service on it that records its calls.
class PrivateBus {
 public:
  // Writes a session bus configuration that listens in `folder`, with an empty service folder and
  // a policy allowing every send and name, then starts dbus-daemon in the foreground with its
  // stdout on a pipe.
  explicit PrivateBus(const fs::path& folder) {
    const fs::path config = folder / "bus.conf";
    fs::create_directories(folder / "services");
    write_bytes(
        config,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir=" +
            folder.string() + "</listen><servicedir>" + (folder / "services").string() +
            "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
            "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
            "</busconfig>\n");
    int fds[2];
    if (::pipe(fds) != 0) ADD_FAILURE() << "pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string config_arg = "--config-file=" + config.string();
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address",
                          nullptr};
    if (::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv),
                       environ) != 0) {
      ADD_FAILURE() << "dbus-daemon did not start";
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With the parent's write end closed above, the read sees end of file if the daemon exits
    // without printing, rather than blocking.
    char c;
    // The address is the first line the daemon prints; it becomes this process's session bus
    // address, and an empty one fails the test's assertion.
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
      address_.push_back(c);
    ::close(fds[0]);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    // Only a positive pid is signalled, and waitpid reaps the daemon so no zombie remains.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

class TestFileManager {
 public:
  // Blocks until the service thread owns its bus name, so a reveal issued right after construction
  // reaches it.
  explicit TestFileManager(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_; });
  }
  ~TestFileManager() {
    // The loop belongs to the service thread's context, so the quit is scheduled there with
    // g_main_context_invoke; the thread then tears down and join returns.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  // Returns a copy under the lock, since the service thread appends to calls_ while the test
  // reads.
  std::vector<std::pair<std::vector<std::string>, std::string>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self) {
    auto* manager = static_cast<TestFileManager*>(self);
    if (std::string_view(method) == "ShowItems") {
      gchar** uris = nullptr;
      const gchar* startup = nullptr;
      // "^as" gives a newly allocated string array, freed below with g_strfreev, and "&s" a
      // pointer into parameters, copied into a std::string before the callback returns.
      g_variant_get(parameters, "(^as&s)", &uris, &startup);
      std::vector<std::string> list;
      for (gchar** u = uris; *u != nullptr; ++u)
        list.emplace_back(*u);
      g_strfreev(uris);
      std::lock_guard lock(manager->mutex_);
      manager->calls_.emplace_back(std::move(list), startup);
    }
    // Every method call, ShowItems or not, gets an empty successful reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void run(const std::string& address) {
    context_ = g_main_context_new();
    // Making the new context the thread default lets the connection dispatch its method calls to
    // this context, the one loop_ runs.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    // MESSAGE_BUS_CONNECTION registers with the daemon during setup, which the name request below
    // needs.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{&on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    // The name is requested synchronously, so ready_ is set only after the daemon has answered.
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    changed_.notify_all();
    // Runs until the destructor's invoke quits the loop; teardown then follows in reverse order of
    // creation.
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  // One entry per ShowItems call: its URI list and its startup id.
  std::vector<std::pair<std::vector<std::string>, std::string>> calls_;
};

// Each path answers null, and the service records one ShowItems call per path, in order, carrying
// that path's URI alone and an empty startup id.
TEST(RevealInFinder, AsksTheFileManagerOnTheSessionBus) {
  testing::ScratchDir scratch("reveal-bus");
  PrivateBus bus(scratch.path());
  ASSERT_FALSE(bus.address().empty());
  TestFileManager manager(bus.address());
  CommandHarness harness;
  const char* paths[] = {"/x/My Song.kvl", "/x/say \"hi\".wav", "/x/#2.mid", "/x/Chœur.wav",
                         "/-rf"};
  const char* uris[] = {"file:///x/My%20Song.kvl", "file:///x/say%20%22hi%22.wav",
                        "file:///x/%232.mid", "file:///x/Ch%C5%93ur.wav", "file:///-rf"};
  for (const char* path : paths) {
    EXPECT_EQ(harness.call("reveal_in_finder", path_args(path)).json(), "null") << path;
  }
  const auto calls = manager.calls();
  ASSERT_EQ(calls.size(), std::size(uris));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].first, std::vector<std::string>{uris[i]});
    EXPECT_EQ(calls[i].second, "");
  }
}

// The default handler of folders: a desktop entry that records the URI it was given in
// opened.txt. GLib reads the XDG folders once a process, so every run of the test in this
// process uses the folders the first one set up; they stay until the process ends.
struct FolderHandler {
  testing::ScratchDir scratch{"reveal-handler"};
  fs::path out = scratch.path() / "opened.txt";

  FolderHandler() {
    const fs::path& root = scratch.path();
    // The script writes its arguments to a ".part" file and renames it over opened.txt, so the
    // test's poll never reads a half-written result.
    write_bytes(root / "opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.string() +
                                        ".part' && mv '" + out.string() + ".part' '" +
                                        out.string() + "'\n");
    // owner_all gives the owner read, write and execute, so the script can be run.
    fs::permissions(root / "opener.sh", fs::perms::owner_all);
    // The entry passes one URI (%u) to the script and claims inode/directory.
    write_bytes(root / "data" / "applications" / "korvanel-test-opener.desktop",
                "[Desktop Entry]\nType=Application\nName=Opener\nExec=" +
                    (root / "opener.sh").string() + " %u\nMimeType=inode/directory;\n");
    // mimeapps.list makes the entry that type's default, and the system-wide XDG folders point at
    // a path nothing creates, so no other handler is found.
    write_bytes(root / "config" / "mimeapps.list",
                "[Default Applications]\ninode/directory=korvanel-test-opener.desktop\n");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);
  }
};

const FolderHandler& folder_handler() {
  // A function-local static builds the handler once per process, on first use.
  static const FolderHandler handler;
  return handler;
}

TEST(RevealInFinder, WithoutAFileManagerOpensTheFolderWithTheDefaultHandler) {
  testing::ScratchDir scratch("reveal-fallback");
  const fs::path root = scratch.path();
  // The bus has no FileManager1 service and none can be activated, so the reveal falls back to the
  // folder's default handler.
  PrivateBus bus(root / "bus");
  const fs::path& out = folder_handler().out;
  // Clears output left by an earlier run in this process, since the handler and its file are
  // shared.
  fs::remove(out);

  const fs::path folder = root / "My \"Songs\" #1";
  write_bytes(folder / "a.kvl", "");
  CommandHarness harness;
  EXPECT_EQ(harness.call("reveal_in_finder", path_args((folder / "a.kvl").string())).json(),
            "null");
  // Polls up to 200 times at 50 ms, about 10 seconds, for the handler to write its file.
  for (int i = 0; i < 200 && !fs::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // GIO hands a local folder to the handler's %u as its path: the URI it was given
  // (file:///…/My%20%22Songs%22%20%231, checked above) named exactly this folder.
  EXPECT_EQ(read_bytes(out), folder.string() + "\n");
}

}  // namespace
}  // namespace korvanel::interface::file_commands
