// Page command dispatch: a synchronous command with one record argument through the
// dispatcher and its frame, against the same argument read, body and reply write called by
// hand; and the round trip of an asynchronous command through the task runtime.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "bench_app.h"
#include "daw/core/json/command_arguments.h"
#include "daw/core/json/record.h"
#include "daw/core/json/reply.h"
#include "korvanel/interface/dispatch/command.h"
#include "korvanel/interface/dispatch/dispatcher.h"

namespace {

using korvanel::bench::BenchApp;

namespace dispatch = korvanel::interface::dispatch;
using daw::json::field;

// The one record argument: `json_record` maps each JSON key to a member.
struct SendInput {
  std::string track_id;
  std::uint32_t return_index = 0;
  double gain_db = 0.0;
  bool post_fader = false;
};
// The pointer parameter only selects this overload by type. The record lists the JSON key of each
// member.
constexpr auto json_record(SendInput*) {
  return daw::json::record<SendInput>(
      "SendInput", field("trackId", &SendInput::track_id),
      field("returnIndex", &SendInput::return_index), field("gainDb", &SendInput::gain_db),
      field("postFader", &SendInput::post_fader));
}

struct SendApplied {
  std::string track_id;
  double linear = 0.0;
};
constexpr auto json_record(SendApplied*) {
  return daw::json::record<SendApplied>("SendApplied", field("trackId", &SendApplied::track_id),
                                        field("linear", &SendApplied::linear));
}

// Derives `linear` as gain_db × 0.5 + return_index. For kArguments that is −6.5 × 0.5 + 2 = −1.25.
daw::Result<SendApplied> apply_send(SendInput send) {
  return SendApplied{std::move(send.track_id), send.gain_db * 0.5 + send.return_index};
}
// A synchronous command whose single argument is read from the "send" key.
constexpr auto kApplySend = dispatch::sync_command("bench_apply_send", &apply_send,
                                                   dispatch::arg<SendInput>("send"));

// The same body as a coroutine task. It completes with the result of `apply_send`.
dispatch::Task<daw::Result<SendApplied>> apply_send_async(SendInput send) {
  co_return apply_send(std::move(send));
}
constexpr auto kApplySendAsync = dispatch::async_command(
    "bench_apply_send_async", &apply_send_async, dispatch::arg<SendInput>("send"));

// The table rows are sorted by command name at compile time.
constexpr auto kRows = dispatch::sorted_by_name(std::array{
    dispatch::declared<kApplySend>("bench"), dispatch::declared<kApplySendAsync>("bench")});

constexpr std::string_view kArguments =
    R"({"send":{"trackId":"3f2c9a7e-51d4-4f0b-9c1e-7a2b8d6e4f10","returnIndex":2,)"
    R"("gainDb":-6.5,"postFader":true}})";

// The payload is parsed inside every iteration, so parsing is timed along with dispatch and the
// reply.
void BM_Dispatch_korvanel(benchmark::State& state) {
  BenchApp app{2, 2};
  const dispatch::CommandTable table(kRows);
  const dispatch::CommandDispatcher dispatcher(table, app);
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    auto payload = dispatch::Payload::parse(kArguments);
    // Each reply adds its body size, so the reply work can't be optimized away.
    dispatch::Responder responder([&reply_bytes](dispatch::Reply reply) {
      reply_bytes += reply.body.size();
    });
    const bool handled = dispatcher.handle(
        {"bench_apply_send", std::move(payload).value(), "main", std::move(responder)});
    benchmark::DoNotOptimize(handled);
  }
  benchmark::DoNotOptimize(reply_bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Dispatch_korvanel)->Name("BM_Dispatch/korvanel");

// The same steps by hand: parse with sorted unique keys, read "send", run the body, then write the
// reply or a rejection.
void BM_Dispatch_direct(benchmark::State& state) {
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    auto document =
        daw::json::Document::parse(kArguments, daw::json::ObjectOrder::sorted_unique);
    const auto arguments = daw::json::InvokeArguments::object(document->root());
    auto send = daw::json::read_command_argument<SendInput>("bench_apply_send", "send", arguments);
    daw::json::CommandReply reply =
        send ? daw::json::write_command_reply(apply_send(std::move(send).value()))
             : daw::json::reply_rejected(send.error());
    reply_bytes += reply.json.size();
  }
  benchmark::DoNotOptimize(reply_bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Dispatch_direct)->Name("BM_Dispatch/direct");

void BM_DispatchAsync_korvanel(benchmark::State& state) {
  BenchApp app{2, 2};
  const dispatch::CommandTable table(kRows);
  const dispatch::CommandDispatcher dispatcher(table, app);
  // Atomic because the responder can run on another thread. Its release increment pairs with the
  // acquire loads below, which makes each reply visible.
  std::atomic<std::uint64_t> answers{0};
  std::uint64_t sent = 0;
  for (auto _ : state) {
    auto payload = dispatch::Payload::parse(kArguments);
    dispatch::Responder responder([&answers](dispatch::Reply reply) {
      benchmark::DoNotOptimize(reply.body.data());
      answers.fetch_add(1, std::memory_order_release);
      answers.notify_one();
    });
    dispatcher.handle(
        {"bench_apply_send_async", std::move(payload).value(), "main", std::move(responder)});
    ++sent;
    // `wait` returns once the value differs from `seen`. The loop rechecks until this iteration's
    // answer has arrived, so exactly one round trip is timed per iteration.
    for (std::uint64_t seen = answers.load(std::memory_order_acquire); seen != sent;
         seen = answers.load(std::memory_order_acquire)) {
      answers.wait(seen, std::memory_order_acquire);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
// Real time is used because the waiting thread sleeps, so CPU time would leave out the round trip.
BENCHMARK(BM_DispatchAsync_korvanel)->Name("BM_DispatchAsync/korvanel")->UseRealTime();

}  // namespace
