/*
 * Unit tests for Responder, Reply, Payload and describe_panic. Copies of a Responder share one
 * answered state: the first answer is delivered, any later one is refused and logged, and the drop
 * callback fires only when the last copy goes away unanswered.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "daw/core/log.h"
#include "korvanel/interface/dispatch/async_runtime.h"
#include "korvanel/interface/dispatch/invocation.h"

namespace korvanel::interface::dispatch {
namespace {

TEST(Responder, AnswersOnceAndLogsAndDropsASecondAnswer) {
  daw::LogCapture log;
  int answers = 0;
  std::optional<Reply> received;
  Responder responder([&](Reply reply) {
    ++answers;
    received = std::move(reply);
  });
  // A copy shares the original's state, as the answered() check through it shows.
  const Responder shell_handle = responder;
  EXPECT_TRUE(responder.answer(Reply::json("1")));
  EXPECT_TRUE(shell_handle.answered());
  EXPECT_FALSE(shell_handle.answer(Reply::rejection("late")));
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(received, Reply::json("1"));
  EXPECT_TRUE(log.contains("[dispatch] an invocation was answered twice"));
}

TEST(Responder, ReportsTheLastHandleGoingUnanswered) {
  int dropped = 0;
  {
    // The second callable is the drop callback; it fires once, even though two handles existed.
    Responder responder([](Reply) {}, [&] { ++dropped; });
    const Responder copy = responder;
  }
  EXPECT_EQ(dropped, 1);
  {
    Responder responder([](Reply) {}, [&] { ++dropped; });
    // After an answer, dropping the handle reports nothing.
    responder.answer(Reply::json("null"));
  }
  EXPECT_EQ(dropped, 1);
}

TEST(Reply, RejectionTextsAreJsonStrings) {
  // Quotes and the newline are escaped inside the JSON string.
  EXPECT_EQ(Reply::rejection("say \"no\"\n").body, R"("say \"no\"\n")");
  EXPECT_FALSE(Reply::rejection("x").resolved());
  EXPECT_TRUE(Reply::bytes("x").resolved());
}

TEST(Payload, ParsesWithSortedKeysTheLastRepeatedKeyKept) {
  // Key b appears twice and the later value, 3, is kept.
  const Payload payload = Payload::parse(R"({"b":1,"a":2,"b":3})").value();
  EXPECT_FALSE(payload.is_bytes());
  const daw::json::Value* b = payload.arguments().find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->as_unsigned(), 3u);
  EXPECT_FALSE(Payload::parse("{").has_value());
  EXPECT_TRUE(Payload::bytes("raw").arguments().is_bytes());
}

TEST(AsyncRuntime, DescribesAPanicWithTheJobAndItsMessage) {
  EXPECT_EQ(describe_panic(7, std::make_exception_ptr(std::runtime_error("boom"))),
            "task 7 panicked with message \"boom\"");
  // A thrown value that is not a std::exception carries no message to quote.
  EXPECT_EQ(describe_panic(8, std::make_exception_ptr(42)), "task 8 panicked");
}

}  // namespace
}  // namespace korvanel::interface::dispatch
