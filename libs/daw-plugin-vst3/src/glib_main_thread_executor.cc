#include "daw/plugin_vst3/glib_main_thread_executor.h"

#include <glib.h>

#include <atomic>
#include <utility>

#include "daw/core/log.h"

namespace daw::vst3 {

namespace {

// A job on its way to the main loop. GLib orders the hand-over with its context lock, a futex
// that ThreadSanitizer cannot see; the release/acquire pair on `handed_over` states the same
// order in the language's own terms, so everything the posting thread wrote into the job is
// seen as written before the main thread runs or drops it.
struct PostedJob {
  explicit PostedJob(MainThreadJob posted) : job(std::move(posted)) {
    handed_over.store(true, std::memory_order_release);
  }
  MainThreadJob& take() {
    static_cast<void>(handed_over.load(std::memory_order_acquire));
    return job;
  }

  MainThreadJob job;
  std::atomic<bool> handed_over{false};
};

gboolean run_job(gpointer data) {
  // No exception may unwind through GLib's C frames.
  try {
    static_cast<PostedJob*>(data)->take().run();
  } catch (...) {
    log_line("[vst3] ", "a main-thread job ended with an exception");
  }
  return G_SOURCE_REMOVE;
}

// Also called for a source destroyed before it ran: the job is dropped unrun, which closes
// its channel.
void delete_job(gpointer data) {
  auto* posted = static_cast<PostedJob*>(data);
  static_cast<void>(posted->take());
  delete posted;
}

}  // namespace

GlibMainThreadExecutor::GlibMainThreadExecutor() : main_thread_(std::this_thread::get_id()) {}

bool GlibMainThreadExecutor::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

Status GlibMainThreadExecutor::execute(MainThreadJob job) {
  if (is_main_thread()) {
    job.run();
    return {};
  }
  return post(std::move(job));
}

Status GlibMainThreadExecutor::post(MainThreadJob job) {
  // Always a source, never g_main_context_invoke: invoke runs the function on the calling
  // thread when it can acquire the context, which a worker can while the loop is idle.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_job, new PostedJob(std::move(job)), delete_job);
  const guint id = g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  if (id == 0) return fail("GLib refused the main-thread source");
  return {};
}

}  // namespace daw::vst3
