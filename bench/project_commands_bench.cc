// Opening a project through the page command.
//
// BM_LoadProjectCommand/korvanel: load_project of the ~100 MB generated project file through
// the dispatcher and its frame, the reply written, against
// BM_LoadProjectCommand/load_path: the file load and the reply writer called by hand on the
// same file. Bytes are the file's; target: at least 0.9 of the reference's bytes per second.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_app.h"
#include "daw/core/json/io.h"
#include "korvanel/interface/dispatch/dispatcher.h"
#include "korvanel/interface/project_commands/project_commands.h"
#include "korvanel/persistence/project_load.h"
#include "project_generator.h"
#include "scratch_folder.h"

namespace {

using korvanel::bench::BenchApp;

namespace dispatch = korvanel::interface::dispatch;
namespace fs = std::filesystem;

[[noreturn]] void stop(const char* what, const std::string& detail) {
  std::fprintf(stderr, "project commands benchmark: %s%s\n", what, detail.c_str());
  std::abort();
}

// The generated project written pretty into the scratch folder.
const fs::path& project_file() {
  static const fs::path path = [] {
    const fs::path file = korvanel::bench::scratch_folder() / "large.korvanel";
    daw::json::CappedDocumentWriter sink(daw::json::MAX_PROJECT_DOCUMENT_BYTES);
    if (auto written = daw::json::write_pretty(sink, korvanel::bench::Generator().make());
        !written) {
      stop("the generated project does not fit the file cap: ", written.error());
    }
    std::ofstream(file, std::ios::binary) << sink.take();
    return file;
  }();
  return path;
}

std::int64_t file_bytes() {
  return static_cast<std::int64_t>(fs::file_size(project_file()));
}

constexpr auto kRows = dispatch::sorted_by_name(
    std::array{dispatch::declared<korvanel::interface::project_commands::kLoadProject>("project")});

void BM_LoadProjectCommand_korvanel(benchmark::State& state) {
  BenchApp app;
  const dispatch::CommandTable table(kRows);
  const dispatch::CommandDispatcher dispatcher(table, app);
  const std::string arguments = R"({"path":")" + project_file().string() + R"("})";
  std::size_t reply_bytes = 0;
  bool resolved = true;
  benchmark::DoNotOptimize(korvanel::persistence::load_project_from_path(
      project_file().string(), std::nullopt));  // warm-up: the file in the page cache
  for (auto _ : state) {
    auto payload = dispatch::Payload::parse(arguments);
    dispatch::Responder responder([&](dispatch::Reply reply) {
      resolved = resolved && reply.resolved();
      reply_bytes += reply.body.size();
    });
    dispatcher.handle({"load_project", std::move(payload).value(), "main", std::move(responder)});
  }
  if (!resolved) stop("load_project was refused", "");
  benchmark::DoNotOptimize(reply_bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file_bytes());
}
BENCHMARK(BM_LoadProjectCommand_korvanel)
    ->Name("BM_LoadProjectCommand/korvanel")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(4.0)
    ->UseRealTime();

void BM_LoadProjectCommand_load_path(benchmark::State& state) {
  const std::string path = project_file().string();
  std::size_t reply_bytes = 0;
  benchmark::DoNotOptimize(korvanel::persistence::load_project_from_path(path, std::nullopt));
  for (auto _ : state) {
    auto loaded = korvanel::persistence::load_project_from_path(path, std::nullopt);
    if (!loaded) stop("the load failed: ", loaded.error());
    reply_bytes += korvanel::protocol::serialize_project_load_result(*loaded).size();
  }
  benchmark::DoNotOptimize(reply_bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file_bytes());
}
BENCHMARK(BM_LoadProjectCommand_load_path)
    ->Name("BM_LoadProjectCommand/load_path")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(4.0)
    ->UseRealTime();

}  // namespace
