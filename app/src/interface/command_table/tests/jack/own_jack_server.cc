#include "own_jack_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "daw/audio_device/system_audio_backend.h"
#include "jack_test_client.h"
#include "wait_until.h"

namespace korvanel::testing {
namespace {

using namespace std::chrono_literals;

struct Server {
  std::string name;
  std::filesystem::path log;
  pid_t pid = -1;
};

Server& server() {
  static Server instance;
  return instance;
}

std::string log_text() {
  std::ifstream in(server().log);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A server stopped the hard way leaves its sockets and semaphores behind, which a server of
// the same name would trip over.
void remove_leftovers() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with("jack") && file.find(server().name) != std::string::npos) {
      std::filesystem::remove_all(entry.path(), ec);
    }
  }
}

// True once `pid` has ended (and is reaped).
bool ended(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Until the server answers a client, or its process has ended.
bool wait_until_answering() {
  bool gone = false;
  const bool answered = wait_until(
      [&] {
        if (daw::audio_device::jack_server_answers()) return true;
        gone = ended(server().pid);
        return gone;
      },
      20s);
  if (gone) server().pid = -1;
  return answered && !gone;
}

class OwnJackServer final : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!private_jack_server_configured()) return;
    server().name =
        std::string(std::getenv("JACK_DEFAULT_SERVER")) + "-table-" + std::to_string(::getpid());
    server().log = std::filesystem::temp_directory_path() / (server().name + ".log");
    ::setenv("JACK_DEFAULT_SERVER", server().name.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ASSERT_TRUE(start_own_jack_server())
        << "the program's own JACK server did not answer; its log:\n"
        << log_text();
  }
  void TearDown() override {
    (void)stop_own_jack_server();
    std::error_code ec;
    if (!server().log.empty()) std::filesystem::remove(server().log, ec);
  }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new OwnJackServer);

}  // namespace

bool start_own_jack_server(JackPortRoom room) {
  if (server().name.empty() || server().pid > 0) return false;
  remove_leftovers();
  std::vector<std::string> argv = {"jackd", "-n", server().name, "--no-realtime"};
  // The smallest port table the driver's four ports start in: a client registers none.
  if (room == JackPortRoom::kNone) argv.insert(argv.end(), {"--port-max", "5"});
  argv.insert(argv.end(), {"-d", "dummy", "-r", "48000", "-p", "256", "-C", "2", "-P", "2"});
  std::vector<char*> args;
  for (std::string& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  const std::string log = server().log.string();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The server ends with the thread that started it, however the program ends (a test
    // killed at its time limit too): jackd leaves our process group, so nothing else would
    // take it down. Only calls a forked child of a threaded program may make, from here.
    (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
      ::_exit(127);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  server().pid = pid;
  return wait_until_answering();
}

bool stop_own_jack_server() {
  const pid_t pid = server().pid;
  if (pid <= 0) return false;
  server().pid = -1;
  (void)::kill(pid, SIGTERM);
  // A server that does not end on its own is killed.
  if (!wait_until([&] { return ended(pid); }, 10s)) {
    (void)::kill(pid, SIGKILL);
    int status = 0;
    (void)::waitpid(pid, &status, 0);
  }
  remove_leftovers();
  return true;
}

}  // namespace korvanel::testing
