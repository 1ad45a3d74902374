// What a page command costs on top of the engine send it makes: engine_play_note through the
// dispatcher's handle (argument parse, frame, body, reply) to the queued engine command,
// against the same engine command built and sent by hand. The engine's channel is opened
// without a thread and drained on the benchmark thread, the same way on both sides.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_app.h"
#include "korvanel/interface/dispatch/dispatcher.h"
#include "korvanel/interface/engine_commands/transport_commands.h"
#include "korvanel/runtime/engine/engine.h"

namespace {

using korvanel::bench::BenchApp;

namespace dispatch = korvanel::interface::dispatch;
namespace engine_commands = korvanel::interface::engine_commands;
namespace ec = korvanel::runtime::engine_command;
using korvanel::runtime::Engine;
using korvanel::runtime::EngineCommandReceiver;

constexpr auto kRows =
    dispatch::sorted_by_name(std::array{dispatch::declared<engine_commands::kEnginePlayNote>(
        "transport")});

// A track id of the page's length.
constexpr std::string_view kTrackId = "3f2c9a7e-51d4-4f0b-9c1e-7a2b8d6e4f10";
constexpr std::string_view kArguments =
    R"({"trackId":"3f2c9a7e-51d4-4f0b-9c1e-7a2b8d6e4f10","pitch":60,"velocity":100})";

// Takes the one queued command, so the channel never grows.
bool drain_one(EngineCommandReceiver& queued) {
  auto received = queued.try_receive();
  benchmark::DoNotOptimize(received);
  return received.value.has_value();
}

void BM_EngineNote_korvanel(benchmark::State& state) {
  auto engine = std::make_shared<Engine>();
  EngineCommandReceiver queued = engine->open_without_thread();
  BenchApp app;
  app.manage(engine);
  const dispatch::CommandTable table(kRows);
  const dispatch::CommandDispatcher dispatcher(table, app);
  std::size_t reply_bytes = 0;
  std::int64_t missing = 0;
  for (auto _ : state) {
    auto payload = dispatch::Payload::parse(kArguments);
    dispatch::Responder responder([&reply_bytes](dispatch::Reply reply) {
      reply_bytes += reply.body.size();
    });
    dispatcher.handle(
        {"engine_play_note", std::move(payload).value(), "main", std::move(responder)});
    if (!drain_one(queued)) ++missing;
  }
  if (missing != 0) state.SkipWithError("a call queued nothing");
  benchmark::DoNotOptimize(reply_bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EngineNote_korvanel)->Name("BM_EngineNote/korvanel");

void BM_EngineNote_direct(benchmark::State& state) {
  auto engine = std::make_shared<Engine>();
  EngineCommandReceiver queued = engine->open_without_thread();
  std::int64_t missing = 0;
  for (auto _ : state) {
    const daw::Status sent = engine->send(ec::PlayNote{std::string(kTrackId), 60, 100});
    benchmark::DoNotOptimize(sent);
    if (!drain_one(queued)) ++missing;
  }
  if (missing != 0) state.SkipWithError("a send queued nothing");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EngineNote_direct)->Name("BM_EngineNote/direct");

}  // namespace
