// The page bridge against a real WebKit engine with answers chosen by the test: raw bytes,
// an object rejection, a dropped invocation, answers from other threads, events emitted
// before an answer. Runs under an X server (tests/support/with_xvfb.sh).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "korvanel/bootstrap/app_context.h"
#include "main_window.h"
#include "page_bridge.h"

extern const korvanel::bootstrap::PageAssetTable kvl_bridge_case_page_assets;

namespace korvanel::bootstrap {
namespace {

using interface::dispatch::Invocation;
using interface::dispatch::Reply;

// One page and window serve the whole suite. Every case goes through the page's bridgeCase
// function, which invokes commands that the answer() handler below replies to.
class BridgeEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    // The bridge is built with answer() as its only command handler, so every command the page
    // invokes lands there.
    bridge_ = new PageBridge(&answer);
    context_ =
        new ApplicationContext(generate_context(EmbeddedAssetSet(kvl_bridge_case_page_assets)));
    window_ = open_main_window(nullptr, *context_, *bridge_);
    // Pumps the default main context for up to 60 s while the view is loading. A page that is
    // still loading when the limit passes is not an error here; it shows up later as a failing or
    // timed-out case.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (webkit_web_view_is_loading(window_.view) && std::chrono::steady_clock::now() < limit) {
      g_main_context_iteration(nullptr, TRUE);
    }
  }

  // The test's own commands, answered the way command bodies answer.
  static void answer(Invocation invocation) {
    // Each branch answers through the invocation's responder. A name with no branch, such as
    // "drop", leaves the responder unanswered, and the drop test expects the page to see a
    // rejection naming the command.
    const std::string& name = invocation.name;
    if (name == "echo_bytes") {
      invocation.responder.answer(Reply::bytes(std::string("\x00\x01\x7f\xff", 4)));
    } else if (name == "reject_object") {
      invocation.responder.answer(Reply::rejection_value(R"({"kind":"moved","to":"/x"})"));
    } else if (name == "reject_text") {
      invocation.responder.answer(Reply::rejection("plain \"quoted\" text"));
    } else if (name == "echo_args") {
      // Reports which form the payload took, so a case can check that plain arguments arrive as an
      // object and not as bytes.
      std::string args = invocation.payload.is_bytes() ? "bytes" : "object";
      invocation.responder.answer(Reply::json("\"" + args + "\""));
    } else if (name == "late") {
      // The responder is copied into a detached thread and answers after 100 ms. In the
      // overlapping case, the expectation still lists "late" before the "object" that echo_args
      // gives, so each answer must reach its own call whatever the order in which the answers
      // arrive.
      std::thread([responder = invocation.responder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        responder.answer(Reply::json("\"late\""));
      }).detach();
    } else if (name == "emit_then_answer") {
      // Three events, numbered 1 to 3, are emitted from a worker thread before the answer. The
      // ordered case expects them to reach the page's listeners in that order and ahead of the
      // answer.
      std::thread([responder = invocation.responder] {
        for (int n = 1; n <= 3; ++n)
          bridge_->emit("case:before-answer", "{\"n\":" + std::to_string(n) + "}");
        responder.answer(Reply::json("null"));
      }).detach();
    } else if (name == "emit_once") {
      bridge_->emit("case:once", "null");
      invocation.responder.answer(Reply::json("null"));
    }
    // "drop": the invocation goes unanswered.
  }

  // The JSON text the page's bridgeCase(name) answers.
  static std::string run_case(const char* name) {
    // Lives on run_case's stack. The script callback writes to it through the raw pointer passed
    // as user data.
    struct Outcome {
      bool done = false;
      std::string text;
    } outcome;
    // The a{sv} dictionary's keys become named arguments of the function body, which is how "name"
    // reaches the script.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name));
    webkit_web_view_call_async_javascript_function(
        window_.view, "return await window.bridgeCase(name);", -1,
        g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer raw) {
          auto* out = static_cast<Outcome*>(raw);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, &error);
          // A null value means the script threw or failed. The text then carries the error
          // message, or "?" when no error was set, so the failing EXPECT shows why.
          if (value != nullptr) {
            char* text = jsc_value_to_string(value);
            out->text = text;
            g_free(text);
            g_object_unref(value);
          } else {
            out->text = std::string("script failed: ") + (error ? error->message : "?");
            if (error) g_error_free(error);
          }
          out->done = true;
        },
        &outcome);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!outcome.done && std::chrono::steady_clock::now() < limit) {
      g_main_context_iteration(nullptr, TRUE);
    }
    // If the callback has not run within 30 s, "timed out" is returned so the comparison fails
    // instead of the test hanging.
    return outcome.done ? outcome.text : "timed out";
  }

  static inline PageBridge* bridge_ = nullptr;
  static inline ApplicationContext* context_ = nullptr;
  // Holds the window, view and layout widgets that open_main_window made, and the tests reach the
  // view through it.
  static inline MainWindow window_;
};

TEST_F(BridgeEngine, RawBytesArriveAsAUint8Array) {
  EXPECT_EQ(run_case("echo_bytes"), R"({"resolved":true,"bytes":[0,1,127,255]})");
}

TEST_F(BridgeEngine, RejectionsKeepTheirValue) {
  EXPECT_EQ(run_case("reject_object"), R"({"resolved":false,"value":{"kind":"moved","to":"/x"}})");
  EXPECT_EQ(run_case("reject_text"), R"({"resolved":false,"value":"plain \"quoted\" text"})");
}

TEST_F(BridgeEngine, AnInvocationDroppedUnansweredIsRejected) {
  EXPECT_EQ(run_case("drop"),
            R"({"resolved":false,"value":"command drop ended without an answer"})");
}

TEST_F(BridgeEngine, EachCallGetsItsOwnAnswerInAnyOrder) {
  EXPECT_EQ(run_case("overlapping"),
            R"([{"resolved":true,"value":"late"},{"resolved":true,"value":"object"}])");
}

TEST_F(BridgeEngine, EventsEmittedBeforeTheAnswerArriveBeforeIt) {
  EXPECT_EQ(
      run_case("ordered"),
      R"({"seen":["event:1","event:2","event:3","answer"],"outcome":{"resolved":true,"value":null}})");
}

TEST_F(BridgeEngine, AHandlerRemovedByAnEarlierOneIsNotCalled) {
  EXPECT_EQ(run_case("unlisten-in-handler"), R"(["first"])");
}

// If a call fails, ASSERT_EQ stops the loop at that call and prints its index.
TEST_F(BridgeEngine, ManySequentialCallsKeepWorking) {
  // Enough round trips for the script engines to collect garbage on both sides.
  for (int i = 0; i < 3000; ++i) {
    const std::string text = run_case("echo_args");
    ASSERT_EQ(text, R"({"resolved":true,"value":"object"})") << "call " << i;
  }
}

}  // namespace
}  // namespace korvanel::bootstrap
