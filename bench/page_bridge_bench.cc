// Page round trips through the real WebKit engine under an X server (run by hand, e.g.
// under tests/support/with_xvfb.sh): sequential preferences_load calls awaited in the page.
//   BM_PageRoundTrip/korvanel   the bridge, the serial command thread, the command body
//   BM_PageRoundTrip/bare_echo  the same page and bridge, answered at once on the main thread
//   BM_PageRoundTrip/direct     the command body called in C++
// Items are round trips.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "korvanel/bootstrap/app_context.h"
#include "korvanel/platform/main_thread_dispatcher.h"
#include "korvanel/platform/preferences_store.h"
#include "korvanel/interface/command_table/command_table.h"
#include "korvanel/interface/dispatch/command_thread.h"
#include "main_window.h"
#include "page_bridge.h"
#include "shell_app_handle.h"

extern const korvanel::bootstrap::PageAssetTable kvl_bench_page_assets;

namespace {

using namespace korvanel;
using interface::dispatch::Invocation;
using interface::dispatch::Reply;

// Each timed iteration makes this many awaited page calls, and the items count is iterations times
// this, so one item is one round trip.
constexpr int kBatch = 64;

enum class Mode { korvanel, bare_echo };

// Members are destroyed in reverse order, so the bridge goes before the command thread it forwards
// to, and that thread before the dispatcher and handle it depends on.
struct Rig {
  std::unique_ptr<bootstrap::ShellAppHandle> handle;
  std::unique_ptr<interface::dispatch::CommandDispatcher> dispatcher;
  std::unique_ptr<interface::dispatch::CommandThread> commands;
  std::unique_ptr<bootstrap::PageBridge> bridge;
  std::unique_ptr<bootstrap::ApplicationContext> context;
  bootstrap::MainWindow window;
  Mode mode = Mode::korvanel;
  std::string echo_body;
};

// GLib callbacks and benchmark functions reach the rig only through this pointer; main sets it
// before the application runs.
Rig* rig = nullptr;

// Blocks in the default main context until a callback sets the flag; batch_done writes it from
// inside one of these iterations.
void pump_until(const bool& done) {
  while (!done)
    g_main_context_iteration(nullptr, TRUE);
}

// A failed page batch leaves the run meaningless, so the process exits; on success the returned
// value is released and the flag set.
void batch_done(GObject* view, GAsyncResult* result, gpointer flag) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error != nullptr) {
    std::fprintf(stderr, "page batch failed: %s\n", error->message);
    g_error_free(error);
    std::exit(1);
  }
  g_object_unref(value);
  *static_cast<bool*>(flag) = true;
}

// The dictionary's keys become the JavaScript parameters command and count; done stays alive
// because pump_until does not return before batch_done writes it.
void run_page_batch() {
  bool done = false;
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "command", g_variant_new_string("preferences_load"));
  g_variant_builder_add(&arguments, "{sv}", "count", g_variant_new_int32(kBatch));
  webkit_web_view_call_async_javascript_function(
      rig->window.view, "return await window.runBatch(command, count);", -1,
      g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, &batch_done, &done);
  pump_until(done);
}

void BM_PageRoundTrip(benchmark::State& state, Mode mode) {
  // The bridge handler reads the mode at each invocation, so switching it here reroutes the
  // untimed warm-up batch and every timed one.
  rig->mode = mode;
  run_page_batch();  // warm
  for (auto _ : state)
    run_page_batch();
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The same command body in C++, with no page, bridge or command thread, 64 times per iteration to
// match the page batches.
void BM_PageRoundTripDirect(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      auto answer = platform::preferences_load_body(*rig->handle);
      benchmark::DoNotOptimize(answer);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Real time is used because the work runs on the command thread and in the web process, which the
// main thread's CPU time would miss.
BENCHMARK_CAPTURE(BM_PageRoundTrip, korvanel, Mode::korvanel)->UseRealTime();
BENCHMARK_CAPTURE(BM_PageRoundTrip, bare_echo, Mode::bare_echo)->UseRealTime();
BENCHMARK(BM_PageRoundTripDirect)->Name("BM_PageRoundTrip/direct")->UseRealTime();

void on_activate(GtkApplication* application, gpointer) {
  rig->handle =
      std::make_unique<bootstrap::ShellAppHandle>(platform::build_main_thread_dispatcher());
  rig->dispatcher = std::make_unique<interface::dispatch::CommandDispatcher>(
      interface::command_table::command_table(), *rig->handle);
  rig->commands = std::make_unique<interface::dispatch::CommandThread>(*rig->dispatcher);
  // In bare_echo the invocation is answered at once on the main thread with the prepared text;
  // otherwise it is queued to the serial command thread.
  rig->bridge = std::make_unique<bootstrap::PageBridge>([](Invocation invocation) {
    if (rig->mode == Mode::bare_echo) {
      invocation.responder.answer(Reply::json(rig->echo_body));
    } else {
      rig->commands->deliver(std::move(invocation));
    }
  });
  rig->context = std::make_unique<bootstrap::ApplicationContext>(
      bootstrap::generate_context(bootstrap::EmbeddedAssetSet(kvl_bench_page_assets)));

  // A realistic preferences text, saved once; every load reads the file again.
  const std::string preferences(2048, 'x');
  // The save body takes JSON text, so the 2048 characters are wrapped in quotes.
  if (!platform::preferences_save_body("\"" + preferences + "\"", *rig->handle)) {
    std::fprintf(stderr, "cannot save the preferences\n");
    std::exit(1);
  }
  auto loaded = platform::preferences_load_body(*rig->handle);
  // A JSON string literal whose content is the saved text with its quotes: for a text ab it would
  // be "\"ab\"".
  rig->echo_body = "\"\\\"" + preferences + "\\\"\"";
  (void)loaded;

  rig->window = bootstrap::open_main_window(application, *rig->context, *rig->bridge);
  // Batches call window.runBatch, so nothing is sent until the view has stopped loading.
  while (webkit_web_view_is_loading(rig->window.view))
    g_main_context_iteration(nullptr, TRUE);

  // The benchmarks run inside activate, on the GTK main thread, which is what lets pump_until
  // drive the main context.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gtk_window_close(rig->window.window);
}

}  // namespace

int main(int argc, char** argv) {
  // A data folder of its own, removed afterwards.
  char pattern[] = "/tmp/korvanel-page-bench-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (root == nullptr) return 1;
  // Set before anything starts, so everything written under XDG_DATA_HOME lands in the temporary
  // folder.
  setenv("XDG_DATA_HOME", root, 1);
  benchmark::Initialize(&argc, argv);
  Rig the_rig;
  rig = &the_rig;
  GtkApplication* application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(&on_activate), nullptr);
  char name[] = "page_bridge_bench";
  char* gtk_argv[] = {name, nullptr};
  // GTK gets only the program name, so it never sees the benchmark flags.
  const int status = g_application_run(G_APPLICATION(application), 1, gtk_argv);
  std::error_code error;
  std::filesystem::remove_all(root, error);
  std::fflush(stdout);
  // _Exit runs no destructors or atexit handlers, hence the manual flush; the Rig is never torn
  // down.
  std::_Exit(status);
}
