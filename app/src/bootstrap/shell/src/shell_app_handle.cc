/*
 * Implements the application handle the command layer sees. Events go to the page bridge once one
 * is attached. Folder queries go to a resolver built from the process. Main-thread checks and
 * posts go to the shared GLib dispatcher.
 */
#include "shell_app_handle.h"

#include <string>
#include <utility>

#include "korvanel/platform/app_identity.h"
#include "page_bridge.h"

namespace korvanel::bootstrap {

ShellAppHandle::ShellAppHandle(std::shared_ptr<platform::GlibMainThreadDispatcher> main_thread)
    : main_thread_(std::move(main_thread)), folders_(platform::AppFolderResolver::from_process()) {}

daw::Status ShellAppHandle::emit(std::string_view name, std::string_view payload_json) {
  // The acquire load pairs with the release store in attach_bridge, so a bridge seen here is fully
  // set up. With no bridge the event is dropped and success is still returned.
  if (PageBridge* bridge = bridge_.load(std::memory_order_acquire)) {
    bridge->emit(name, payload_json);
  }
  return {};
}

daw::Result<std::filesystem::path> ShellAppHandle::app_data_dir() const {
  return folders_.app_data_folder();
}

daw::Result<std::filesystem::path> ShellAppHandle::resource_dir() const {
  return folders_.resource_folder();
}

daw::Result<std::filesystem::path> ShellAppHandle::local_data_dir() const {
  return folders_.local_data_folder();
}

bool ShellAppHandle::is_main_thread() const {
  return main_thread_->is_main_thread();
}

daw::Status ShellAppHandle::run_on_main_thread(interface::dispatch::UniqueFunction<void()> job) {
  return main_thread_->run_on_main_thread(platform::MainThreadTask(std::move(job)));
}

// A single label is reported, matching the one main window the shell opens.
std::vector<std::string> ShellAppHandle::window_labels() const {
  return {"main"};
}

}  // namespace korvanel::bootstrap
