#include "daw/plugin_vst3/glib_main_thread_executor.h"

#include <glib.h>

#include <utility>

#include "daw/core/log.h"

namespace daw::vst3 {

namespace {

gboolean run_job(gpointer data) {
  // No exception may unwind through GLib's C frames.
  try {
    static_cast<MainThreadJob*>(data)->run();
  } catch (...) {
    log_line("[vst3] ", "a main-thread job ended with an exception");
  }
  return G_SOURCE_REMOVE;
}

// Also called for a source destroyed before it ran: the job is dropped unrun, which closes
// its channel.
void delete_job(gpointer data) {
  delete static_cast<MainThreadJob*>(data);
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
  g_source_set_callback(source, run_job, new MainThreadJob(std::move(job)), delete_job);
  const guint id = g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  if (id == 0) return fail("GLib refused the main-thread source");
  return {};
}

}  // namespace daw::vst3
