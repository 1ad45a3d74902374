#pragma once

// The desktop shell: one GTK application with the main window "main" and its WebKitGTK view,
// the page served from the embedded assets on the application scheme, the managed state
// table, and the page bridge to the command dispatcher.
//
// run() builds and runs it on the calling (main) thread and never returns: the process ends
// when the event loop ends (closing the window, SIGTERM or SIGINT), after the exit hook.

#include <functional>
#include <memory>

#include "daw/core/expected.h"
#include "korvanel/bootstrap/embedded_assets.h"
#include "korvanel/platform/main_thread_dispatcher.h"
#include "korvanel/interface/dispatch/app_handle.h"
#include "korvanel/interface/dispatch/state_registry.h"

namespace korvanel::bootstrap {

// What the hooks see of the running application.
class ShellServices {
 public:
  virtual ~ShellServices() = default;
  virtual interface::dispatch::AppHandle& app() = 0;
  // For the set-up hook's late registrations (types announced in managed_state.cc).
  virtual interface::dispatch::StateRegistry& registry() = 0;
  virtual std::shared_ptr<platform::GlibMainThreadDispatcher> main_thread() = 0;
  // Puts the native menu bar above the main window's web view (the set-up hook's last step).
  virtual daw::Status install_native_menu() = 0;
};

struct ShellHooks {
  // Runs once on the main thread when the event loop is ready and the main window stands. An
  // error stops the program: "Failed to setup app: {error}", status 101.
  std::function<daw::Status(ShellServices&)> setup;
  // The exit event: runs on the main thread once the event loop has stopped, before it
  // returns and the process exits (window closed, Quit, SIGTERM or SIGINT alike).
  std::function<void(ShellServices&)> on_exit;
};

[[noreturn]] void run(const PageAssetTable& page, ShellHooks hooks);

}  // namespace korvanel::bootstrap
