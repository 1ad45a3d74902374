// A plug-in that ends the process during its recovery test-load must not end the next
// recovery the same way: real child processes begin sessions over one shared data folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "daw/audio_device/fake_audio_backend.h"
#include "korvanel/interface/project_files/recovery_marker.h"
#include "recovery_fixture.h"

extern char** environ;

namespace korvanel::interface::recovery::testing {
namespace {

constexpr const char* kChildDataVariable = "KORVANEL_RECOVERY_CHILD_DATA";
const std::string kCrashedMessage = "plugin crashed during an earlier recovery test-load";

std::string file_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The child's side: begins a session of "crashy" over the data folder it was given and writes
// the reply beside it. Skipped when the test runs on its own.
TEST(RecoveryCrashLoopChild, BeginsASession) {
  const char* folder = std::getenv(kChildDataVariable);
  if (folder == nullptr) GTEST_SKIP() << "only run as the crash-loop test's child";
  korvanel::testing::CommandHarness harness;
  harness.app().use_app_data_dir(folder);
  const daw::audio_device::FakeAudioBackend backend(daw::audio_device::FakeDeviceOptions{});
  harness.manage<project_files::RecoverySessions>(recovery_sessions(backend));
  const auto answer = harness.call("begin_recovery_session", R"({"projectId":"crashy"})");
  ASSERT_TRUE(answer.resolved()) << answer.error();
  std::ofstream(fs::path(folder) / "reply.json") << answer.json();
}

struct ChildEnd {
  bool exited = false;
  int code = -1;    // when exited
  int signal = 0;   // when killed
};

// This test program again, running only the child's test, with the plug-ins' kill switch on.
ChildEnd run_child(const fs::path& data) {
  setenv(kChildDataVariable, data.c_str(), 1);
  setenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR", "set-active-kills", 1);
  std::string program = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=RecoveryCrashLoopChild.BeginsASession";
  char* argv[] = {program.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  unsetenv(kChildDataVariable);
  unsetenv("KORVANEL_TEST_PLUGIN_BEHAVIOUR");
  ChildEnd end;
  if (spawned != 0) return end;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  end.exited = WIFEXITED(status);
  end.code = end.exited ? WEXITSTATUS(status) : -1;
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return end;
}

class RecoveryCrashLoop : public RecoveryFixture {};

TEST_F(RecoveryCrashLoop, ASlotThatKilledTheProcessIsReportedWithoutLoading) {
  // The synth loads first and is fine; the gain plug-in then ends the process in activate.
  project::Project project = project_named("crashy");
  auto keys = instrument_track("keys");
  keys.instrument = slot("synth", test_bundle("KvlSynth"), kSynthCid);
  project.model.tracks.push_back(keys);
  project.model.tracks.push_back(audio_track("t", {gain_slot("gain"), missing_slot("later")}));
  write_autosave(project);
  const fs::path marker = data() / "recovery" / "crashy.testing";

  const ChildEnd crashed = run_child(data());
  EXPECT_FALSE(crashed.exited);
  EXPECT_EQ(crashed.signal, SIGKILL);
  EXPECT_EQ(file_text(marker), R"([{"trackId":"t","instanceId":"gain"}])");
  EXPECT_FALSE(fs::exists(data() / "reply.json"));

  const ChildEnd completed = run_child(data());
  ASSERT_TRUE(completed.exited);
  EXPECT_EQ(completed.code, 0);
  auto reply = read_recovery_reply(file_text(data() / "reply.json"));
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->broken_plugins.size(), 2u);
  const protocol::BrokenPlugin& gain = reply->broken_plugins[0];
  EXPECT_EQ(gain.instance_id, "gain");
  EXPECT_EQ(gain.display_label, "fx-0: KvlGainEffect.vst3");
  EXPECT_EQ(gain.failure_kind, protocol::BrokenPluginFailureKind::other);
  EXPECT_EQ(gain.message, kCrashedMessage);
  EXPECT_EQ(reply->broken_plugins[1].failure_kind, protocol::BrokenPluginFailureKind::not_found);
  const auto& track = std::get<project::AudioTrack>(reply->load.project.model.tracks[1]);
  EXPECT_TRUE(track.effects[0].bypassed);
  EXPECT_TRUE(track.mute);
  // The crashed slot stays named until the project's session is committed.
  EXPECT_EQ(file_text(marker), R"([{"trackId":"t","instanceId":"gain"}])");
}

TEST_F(RecoveryCrashLoop, TheMarkerGoesWithACommitOrADiscardedAutosave) {
  project::Project project = project_named("song");
  project.model.tracks.push_back(audio_track("t", {gain_slot("gain")}));
  write_autosave(project);
  const fs::path folder = data() / "recovery";
  fs::create_directories(folder);
  const std::vector<project_files::RecoveryMarkerSlot> crashed = {{"t", "gain"}};
  ASSERT_TRUE(project_files::write_recovery_marker(folder, "song", crashed));

  // An abort keeps it: the next session still reports the slot without loading it.
  for (int round = 0; round < 2; ++round) {
    const protocol::RecoverySessionReply reply = reply_of(begin("song"));
    ASSERT_EQ(reply.broken_plugins.size(), 1u);
    EXPECT_EQ(reply.broken_plugins[0].message, kCrashedMessage);
    EXPECT_EQ(*project_files::read_recovery_marker(folder, "song"), crashed);
    if (round == 0) {
      EXPECT_EQ(abort(reply.session_id, false).json(), "null");
    } else {
      EXPECT_EQ(commit(reply.session_id).json(), "null");
    }
  }
  EXPECT_FALSE(fs::exists(folder / "song.testing"));
  // After the commit the slot is tested again, and passes.
  const protocol::RecoverySessionReply again = reply_of(begin("song"));
  EXPECT_TRUE(again.broken_plugins.empty());
  EXPECT_FALSE(fs::exists(folder / "song.testing"));

  // Discarding the autosave (directly, on confirmation, or with an abort) removes it too.
  const char* discards[] = {R"(discard_autosave)", R"(confirm_recovery_completed)"};
  for (const char* command : discards) {
    SCOPED_TRACE(command);
    write_autosave(project);
    ASSERT_TRUE(project_files::write_recovery_marker(folder, "song", crashed));
    EXPECT_EQ(harness_.call(command, R"({"projectId":"song"})").json(), "null");
    EXPECT_FALSE(fs::exists(folder / "song.testing"));
  }
  write_autosave(project);
  ASSERT_TRUE(project_files::write_recovery_marker(folder, "song", crashed));
  EXPECT_EQ(abort(reply_of(begin("song")).session_id, true).json(), "null");
  EXPECT_FALSE(fs::exists(folder / "song.testing"));
}

TEST(RecoveryMarker, FilesAndRefusals) {
  korvanel::testing::CommandHarness harness;
  const fs::path folder = harness.app().root() / "recovery";
  fs::create_directories(folder);
  EXPECT_TRUE(project_files::read_recovery_marker(folder, "p")->empty());
  const std::vector<project_files::RecoveryMarkerSlot> slots = {{"t\n1", "a\"b"}, {"t2", "c"}};
  ASSERT_TRUE(project_files::write_recovery_marker(folder, "p", slots));
  EXPECT_EQ(*project_files::read_recovery_marker(folder, "p"), slots);
  EXPECT_FALSE(fs::exists(folder / "p.testing.tmp"));
  ASSERT_TRUE(project_files::write_recovery_marker(folder, "p", {}));
  EXPECT_FALSE(fs::exists(folder / "p.testing"));
  EXPECT_TRUE(project_files::remove_recovery_marker(folder, "p"));

  std::ofstream(folder / "bad.testing") << "{not json";
  const auto garbled = project_files::read_recovery_marker(folder, "bad");
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().starts_with("decode " + (folder / "bad.testing").string() + ": "))
      << garbled.error();
  for (const char* id : {"", "..", "a/b"}) {
    const std::string refusal = "autosave project id is not a usable file name: \"" +
                                std::string(id) + "\"";
    EXPECT_EQ(project_files::read_recovery_marker(folder, id).error(), refusal);
    EXPECT_EQ(project_files::write_recovery_marker(folder, id, slots).error(), refusal);
    EXPECT_EQ(project_files::remove_recovery_marker(folder, id).error(), refusal);
  }
}

}  // namespace
}  // namespace korvanel::interface::recovery::testing
