#pragma once

// The shell's handle on the running application, handed to every command body that takes
// `app`: events to the page, the folders of the path resolver, the main thread, the
// windows, the managed state and the async runtime. The desktop shell implements it; tests
// use the recording handle of the command harness.
//
// Threads: the shell runs every synchronous command on one serial command thread (keeping
// the order in which they arrived and keeping long commands off the GUI main thread);
// asynchronous commands run on the runtime's task threads. So is_main_thread() is false
// inside every command body, and a body that must touch the GUI posts its work with
// run_on_main_thread().

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/page_event_emitter.h"
#include "korvanel/interface/dispatch/unique_function.h"
#include "korvanel/platform/app_base_folders.h"

namespace korvanel::interface::dispatch {

class AsyncRuntime;
class StateRegistry;

class AppHandle : public daw::PageEventEmitter, public platform::AppBaseFolders {
 public:
  ~AppHandle() override = default;

  // Sends event `name` with its payload (compact JSON text) to every listener of the page.
  daw::Status emit(std::string_view name, std::string_view payload_json) override = 0;

  // The base folders (app_data_dir, resource_dir, local_data_dir) come from
  // platform::AppBaseFolders.

  virtual bool is_main_thread() const = 0;
  // Queues `job` to run on the GUI main thread; fails when the event loop is gone.
  virtual daw::Status run_on_main_thread(UniqueFunction<void()> job) = 0;

  // The labels of the open windows.
  virtual std::vector<std::string> window_labels() const = 0;

  virtual const StateRegistry& states() const = 0;
  virtual AsyncRuntime& async_runtime() = 0;
};

}  // namespace korvanel::interface::dispatch
