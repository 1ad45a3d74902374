/*
 * Implements the windowless test application handle. The constructor builds a temporary root with
 * "data", "resources" and "local" folders, and the destructor removes that root. Events are
 * appended and copied out under one mutex, so any thread may emit. Main-thread checks and posts go
 * to the one-thread pool main_thread_.
 */
#include "recording_app_handle.h"

#include <unistd.h>

#include <atomic>
#include <system_error>

#include "daw/core/fatal.h"

namespace korvanel::testing {
namespace {

// The name joins the process id and a per-process counter, so the second handle in process 4321
// gets korvanel-app-4321-1.
std::filesystem::path fresh_root() {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path root = std::filesystem::temp_directory_path() /
                               ("korvanel-app-" + std::to_string(::getpid()) + "-" +
                                std::to_string(counter.fetch_add(1)));
  std::error_code error;
  // Clears leftovers from an earlier process that had the same id. A failure here is not checked,
  // because create_directories overwrites `error`.
  std::filesystem::remove_all(root, error);
  for (const char* folder : {"data", "resources", "local"}) {
    std::filesystem::create_directories(root / folder, error);
    if (error) daw::fatal("RecordingAppHandle: cannot create " + (root / folder).string());
  }
  return root;
}

}  // namespace

RecordingAppHandle::RecordingAppHandle() : root_(fresh_root()) {}

RecordingAppHandle::~RecordingAppHandle() {
  std::error_code error;
  std::filesystem::remove_all(root_, error);
}

daw::Status RecordingAppHandle::emit(std::string_view name, std::string_view payload_json) {
  std::lock_guard lock(events_mutex_);
  events_.push_back({std::string(name), std::string(payload_json)});
  return {};
}

std::vector<RecordedEvent> RecordingAppHandle::events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

daw::Result<std::filesystem::path> RecordingAppHandle::app_data_dir() const {
  // An injected error wins over the override folder, which wins over root_ / "data".
  if (!app_data_error_.empty()) return daw::fail(app_data_error_);
  if (!app_data_dir_.empty()) return app_data_dir_;
  return root_ / "data";
}

daw::Result<std::filesystem::path> RecordingAppHandle::resource_dir() const {
  return root_ / "resources";
}

daw::Result<std::filesystem::path> RecordingAppHandle::local_data_dir() const {
  return root_ / "local";
}

bool RecordingAppHandle::is_main_thread() const {
  // True only on the pool's own thread, never on the test's thread.
  return main_thread_.on_pool_thread();
}

daw::Status RecordingAppHandle::run_on_main_thread(
    interface::dispatch::UniqueFunction<void()> job) {
  main_thread_.post(std::move(job));
  return {};
}

}  // namespace korvanel::testing
