// The pipe readers on their own: what each keeps, and that a writer which never closes
// cannot hold a reader once it is told to stop.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "korvanel/infra/plugin/discovery_launcher.h"
#include "probe_child_process.h"

namespace korvanel::infra::plugin {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = UniqueFd(fds[0]);
    write = UniqueFd(fds[1]);
  }
};

void put(const UniqueFd& fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ::ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
}

TEST(PipeReader, NewestKeepsTheEndFirstKeepsTheStart) {
  std::string bytes;
  for (int i = 0; i < 50'000; ++i)
    bytes += std::to_string(i % 10);
  // The first-keeping reader closes its end at its limit; later writes fail.
  std::signal(SIGPIPE, SIG_IGN);
  for (const auto keep : {PipeReader::Keep::newest, PipeReader::Keep::first}) {
    Pipe pipe;
    auto reader = PipeReader::start(std::move(pipe.read), 1000, keep);
    ASSERT_TRUE(reader);
    std::thread writer([&] {
      for (std::size_t at = 0; at < bytes.size(); at += 777) {
        const std::string piece = bytes.substr(at, 777);
        if (::write(pipe.write.get(), piece.data(), piece.size()) < 0) break;
      }
      pipe.write.reset();
    });
    writer.join();
    const std::string kept = (*reader)->finish();
    if (keep == PipeReader::Keep::newest) {
      EXPECT_EQ(kept, bytes.substr(bytes.size() - 1000));
    } else {
      EXPECT_EQ(kept, bytes.substr(0, 1000));
    }
  }
}

TEST(PipeReader, StopEndsAReaderWhoseWriterStaysOpen) {
  Pipe pipe;
  auto reader =
      PipeReader::start(std::move(pipe.read), kPipeCaptureLimit, PipeReader::Keep::newest);
  ASSERT_TRUE(reader);
  put(pipe.write, "before the stop");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  put(pipe.write, ", and what is waiting");
  const auto start = std::chrono::steady_clock::now();
  const std::string kept = (*reader)->finish();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(kept, "before the stop, and what is waiting");
}

// A discovery child's two readers as discovery sets them up, over a child that writes far
// past both limits: each keeps exactly its limit and lets the child run to its end.
TEST(PipeReader, ADiscoveryChildsReadersKeepExactlyTheirLimits) {
  constexpr std::size_t kReplyLimit = 4096;
  const std::vector<std::string> args = {KORVANEL_FAKE_PROBE_CHILD, "fake:floods:3000000"};
  auto child = ProbeChild::start(KORVANEL_FAKE_PROBE_CHILD, args);
  ASSERT_TRUE(child) << child.error();
  auto out = PipeReader::start(child->take_stdout(), kReplyLimit + 1, PipeReader::Keep::first);
  auto err = PipeReader::start(child->take_stderr(), kDiscoveryStderrLimit, PipeReader::Keep::first);
  ASSERT_TRUE(out && err);
  EXPECT_EQ(child->wait(nullptr, std::chrono::seconds(20)), ChildWaitEnd::exited);
  const int status = child->kill_probe_child();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_EQ((*out)->finish(), std::string(kReplyLimit + 1, 'o'));
  EXPECT_EQ((*err)->finish(), std::string(kDiscoveryStderrLimit, 'e'));
}

}  // namespace
}  // namespace korvanel::infra::plugin
