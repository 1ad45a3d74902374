/*
 * Test commands, each pairing a plain function with a declaration that says how the frame feeds
 * each parameter: arg and optional_arg decode a JSON key, state<T> looks up a managed object, and
 * app() passes the application handle. Together the bodies cover every result shape the frame
 * turns into a reply: a value, a Status failure, an empty optional, a structured Expected error,
 * raw bytes, an unwritable value, a thrown exception and an asynchronous Task. Counter is the
 * shared side effect the tests read to tell whether a body ran.
 */
#pragma once

// Small commands declared through the same mechanism as the real ones, for the frame and
// dispatcher tests.

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "daw/core/json/record.h"
#include "korvanel/interface/dispatch/command.h"

namespace korvanel::interface::dispatch::test {

using daw::json::field;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};
// Describes Point by its fields x and y; the frame tests show the record also reads from the array
// form [x, y].
constexpr auto json_record(Point*) {
  return daw::json::record<Point>("Point", field("x", &Point::x), field("y", &Point::y));
}

// The managed state the test commands change; each successful body adds one.
struct Counter {
  std::atomic<int> runs{0};
};
struct NeverManaged {};

// A result whose JSON form cannot be written.
struct Unwritable {};
// Always fails, so returning an Unwritable yields the "JSON error: value cannot be represented"
// rejection.
inline daw::Status write_reply_json(std::string&, const Unwritable&) {
  return daw::fail("value cannot be represented");
}

inline daw::Result<Point> move_point(Point point, std::optional<std::string> label,
                                     Counter& counter, AppHandle& app) {
  counter.runs++;
  // The emit result is discarded; the label is wrapped in quotes to form the JSON string payload.
  if (label) (void)app.emit("point:moved", "\"" + *label + "\"");
  return Point{point.x + 1, point.y + 1};
}
inline constexpr auto kMovePoint =
    sync_command("test_move_point", &move_point, arg<Point>("point"),
                 optional_arg<std::string>("label"), state<Counter>("counter"), app());

inline daw::Status state_first(NeverManaged&, std::uint32_t) {
  return {};
}
// State is declared before the argument, so a missing state is reported before the count is
// decoded.
inline constexpr auto kStateFirst = sync_command("test_state_first", &state_first,
                                                 state<NeverManaged>("missing"),
                                                 arg<std::uint32_t>("count"));

inline daw::Status required_then_optional(std::string, std::optional<std::uint32_t> count,
                                          Counter& counter) {
  // With a count of 3 this adds 3; an absent or null count adds 1.
  counter.runs += count.value_or(1);
  return {};
}
inline constexpr auto kRequiredThenOptional =
    sync_command("test_required_then_optional", &required_then_optional, arg<std::string>("name"),
                 optional_arg<std::uint32_t>("count"), state<Counter>("counter"));

inline daw::Status body_error(Counter& counter) {
  // The count rises before the failure, so a rejected call still shows one run.
  counter.runs++;
  return daw::fail("the body says no");
}
inline constexpr auto kBodyError =
    sync_command("test_body_error", &body_error, state<Counter>("counter"));

inline daw::Result<std::optional<std::string>> empty_result() {
  // An empty optional is answered as "null".
  return std::optional<std::string>();
}
inline constexpr auto kEmptyResult = sync_command("test_empty_result", &empty_result);

inline daw::Expected<bool, daw::json::Document> structured_rejection() {
  // The Unexpected carries a whole document, sent as the rejection object.
  return daw::Unexpected(
      daw::json::Document::parse(R"({"code":"missing","paths":["a","b"]})").value());
}
inline constexpr auto kStructured = sync_command("test_structured", &structured_rejection);

inline daw::Result<RawBytes> raw_bytes() {
  // The length is given explicitly because the second byte is zero and would otherwise end the
  // string.
  return RawBytes{std::string("\x00\x01\xff", 3)};
}
inline constexpr auto kRawBytes = sync_command("test_raw_bytes", &raw_bytes);

inline daw::Result<Unwritable> unwritable() {
  return Unwritable{};
}
inline constexpr auto kUnwritable = sync_command("test_unwritable", &unwritable);

inline daw::Status throws(std::uint32_t) {
  throw std::runtime_error("boom");
}
inline constexpr auto kThrows = sync_command("test_throws", &throws, arg<std::uint32_t>("n"));

inline daw::Result<bool> on_main_thread(AppHandle& app) {
  return app.is_main_thread();
}
inline constexpr auto kOnMainThread = sync_command("test_on_main_thread", &on_main_thread, app());

// Asynchronous: waits on a blocking worker before it answers.
inline Task<daw::Result<Point>> move_point_later(Point point, Counter& counter,
                                                 AppHandle& app) {
  // Runs on a blocking worker of the app's runtime; counter is captured by reference and point by
  // value.
  auto job = app.async_runtime().blocking([&counter, point] {
    counter.runs++;
    return Point{point.x * 2, point.y * 2};
  });
  auto outcome = co_await job;
  // A failed blocking job becomes the command's failure.
  if (!outcome) co_return daw::fail(outcome.error());
  co_return std::move(outcome).value();
}
inline constexpr auto kMovePointLater = async_command("test_move_point_later", &move_point_later,
                                                      arg<Point>("point"),
                                                      state<Counter>("counter"), app());

inline Task<daw::Status> throws_later(std::uint32_t) {
  // The co_return below makes this a coroutine, so the exception is raised inside the Task body,
  // which the frame reports as a panic.
  throw std::runtime_error("boom later");
  co_return daw::Status();
}
inline constexpr auto kThrowsLater =
    async_command("test_throws_later", &throws_later, arg<std::uint32_t>("n"));

}  // namespace korvanel::interface::dispatch::test
