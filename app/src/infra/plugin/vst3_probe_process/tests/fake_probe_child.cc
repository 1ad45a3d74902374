// A stand-in probe child for the launchers' tests. The behaviour is named in its last
// argument after "fake:" (for discovery the request carries it as a root):
//   exit:N                exits with N, writing nothing
//   blank-exit3           white space on standard error, exit code 3
//   segv                  a line on standard error, then SIGSEGV
//   no-marker             a line without the marker on standard output, exit 0
//   flaky:FILE            exit code 5 while FILE does not exist (creating it), else a reply
//   version2              an envelope of protocol version 2
//   big-stderr            300,000 bytes on standard error ending in "END", exit code 7
//   hang                  sleeps for a minute
//   escaped-grandchild:FILE  a grandchild that leaves the process group, writes its pid to
//                         FILE and keeps both pipes open for 30 s; the child replies at once
//   word-exit2            "word" on standard error, exit code 2
//   stderr-flood          100,000 bytes on standard error, exit code 2
//   stdout-flood:N        N bytes on standard output, exit 0
//   floods:N              N bytes on standard output, then 100,000 on standard error, exit 2
//   discovery-malformed   a failure reply without its limit

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr std::string_view kEmptyReply =
    "{\"marker\":\"korvanel-plugin-scan-probe\",\"protocolVersion\":1,"
    "\"outcome\":{\"status\":\"success\",\"plugins\":[]}}";

void put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void reply() {
  put(stdout, "\n" + std::string(kEmptyReply) + "\n");
}

std::string behaviour(std::string_view argument) {
  const std::size_t at = argument.find("fake:");
  if (at == std::string_view::npos) return {};
  std::string_view rest = argument.substr(at + 5);
  return std::string(rest.substr(0, rest.find('"')));
}

bool starts(const std::string& text, std::string_view prefix, std::string& argument) {
  if (!text.starts_with(prefix)) return false;
  argument = text.substr(prefix.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  // As the real child: a reader that stopped reading gives write errors, not SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  const std::string what = behaviour(argv[argc - 1]);
  std::string argument;
  if (starts(what, "exit:", argument)) return std::atoi(argument.c_str());
  if (what == "blank-exit3") {
    put(stderr, "  \n\t \r\n");
    return 3;
  }
  if (what == "segv") {
    put(stderr, "plug-in says goodbye\n");
    signal(SIGSEGV, SIG_DFL);  // a sanitizer's handler would make it an abort
    raise(SIGSEGV);
    return 99;
  }
  if (what == "no-marker") {
    put(stdout, "nothing to see here\n");
    return 0;
  }
  if (starts(what, "flaky:", argument)) {
    if (access(argument.c_str(), F_OK) != 0) {
      std::ofstream(argument) << "started\n";
      return 5;
    }
    reply();
    return 0;
  }
  if (what == "version2") {
    put(stdout,
        "{\"marker\":\"korvanel-plugin-scan-probe\",\"protocolVersion\":2,"
        "\"outcome\":{\"status\":\"success\",\"plugins\":[]}}\n");
    return 0;
  }
  if (what == "big-stderr") {
    put(stderr, std::string(300'000 - 3, 'x') + "END");
    return 7;
  }
  if (what == "hang") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  if (starts(what, "escaped-grandchild:", argument)) {
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      setsid();
      std::ofstream(argument + ".tmp") << getpid() << '\n';
      std::rename((argument + ".tmp").c_str(), argument.c_str());
      sleep(30);
      _exit(0);
    }
    // The reply only once the grandchild has left the group.
    while (access(argument.c_str(), F_OK) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    reply();
    return 0;
  }
  if (what == "word-exit2") {
    put(stderr, "word");
    return 2;
  }
  if (what == "stderr-flood") {
    put(stderr, std::string(100'000, 'e'));
    return 2;
  }
  if (starts(what, "floods:", argument)) {
    put(stdout, std::string(std::strtoul(argument.c_str(), nullptr, 10), 'o'));
    put(stderr, std::string(100'000, 'e'));
    return 2;
  }
  if (starts(what, "stdout-flood:", argument)) {
    put(stdout, std::string(std::strtoul(argument.c_str(), nullptr, 10), 'o'));
    return 0;
  }
  if (what == "discovery-malformed") {
    put(stdout, "{\"status\":\"failure\",\"code\":\"discovery_entry_limit\"}");
    return 0;
  }
  return 101;
}
