/*
 * Checks that CommandThread runs delivered invocations on a single worker thread, one at a time,
 * in delivery order, and that it answers unknown commands through the same responder. The note
 * command records each n and the thread it ran on in a Journal managed as state. Destroying the
 * CommandThread at the end of the inner scope lets the queued invocations finish before the checks
 * run.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvanel/interface/dispatch/command_thread.h"
#include "recording_app_handle.h"
#include "test_commands.h"

namespace korvanel::interface::dispatch::test {
namespace {

struct Journal {
  std::mutex mutex;
  std::vector<std::uint32_t> order;
  std::vector<std::thread::id> threads;
};

daw::Result<bool> note(std::uint32_t n, Journal& journal, AppHandle& app) {
  // Early invocations take longest: a second thread would let later ones overtake them.
  std::this_thread::sleep_for(std::chrono::milliseconds(n < 3 ? 3 - n : 0));
  std::lock_guard lock(journal.mutex);
  journal.order.push_back(n);
  journal.threads.push_back(std::this_thread::get_id());
  // Off the main thread this answers false, which the replies show as "false".
  return app.is_main_thread();
}
inline constexpr auto kNote =
    sync_command("test_note", &note, arg<std::uint32_t>("n"), state<Journal>("journal"), app());

constexpr auto kRows = sorted_by_name(std::array{declared<kNote>("test")});

TEST(CommandThread, RunsInvocationsOneAtATimeInArrivalOrderOffTheMainThread) {
  testing::RecordingAppHandle app;
  auto journal = std::make_shared<Journal>();
  app.registry().manage(journal);
  const CommandTable table(kRows);
  const CommandDispatcher dispatcher(table, app);
  std::mutex answers_mutex;
  std::vector<std::string> answers;
  {
    CommandThread commands(dispatcher);
    for (std::uint32_t n = 0; n < 6; ++n) {
      // Invocation 4 names an unknown command, so the journal skips 4 while the fifth answer
      // carries the not-found rejection.
      commands.deliver({n == 4 ? "test_nope" : "test_note",
                        Payload::parse(R"({"n":)" + std::to_string(n) + "}").value(), "main",
                        Responder([&](Reply reply) {
                          std::lock_guard lock(answers_mutex);
                          answers.push_back(reply.body);
                        })});
    }
  }  // finishes the queued invocations
  EXPECT_EQ(journal->order, (std::vector<std::uint32_t>{0, 1, 2, 3, 5}));
  // Five runs, since the unknown command never reached a body.
  ASSERT_EQ(journal->threads.size(), 5u);
  for (const std::thread::id& id : journal->threads) {
    EXPECT_EQ(id, journal->threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"false", "false", "false", "false",
                                               R"("Command test_nope not found")", "false"}));
}

}  // namespace
}  // namespace korvanel::interface::dispatch::test
