#pragma once

// The application's main-thread executor over GLib's default main context (the context the
// GTK main loop runs). Build it on the UI main thread.

#include <thread>

#include "daw/plugin_vst3/main_thread.h"

namespace daw::vst3 {

class GlibMainThreadExecutor final : public MainThreadExecutor {
 public:
  GlibMainThreadExecutor();

  bool is_main_thread() const override;
  // On the main thread the job runs at once; elsewhere it becomes an idle source of the
  // default main context, run by the next iteration of the main loop.
  Status execute(MainThreadJob job) override;
  // Always an idle source, also from the main thread: the job runs in a later iteration of
  // the main loop, never inside this call.
  Status post(MainThreadJob job);

 private:
  const std::thread::id main_thread_;
};

}  // namespace daw::vst3
