#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "daw/core/log.h"
#include "korvanel/bootstrap/app_context.h"
#include "korvanel/platform/app_identity.h"
#include "korvanel/bootstrap/managed_state.h"
#include "korvanel/bootstrap/native_menu.h"
#include "korvanel/bootstrap/shell.h"
#include "korvanel/bootstrap/shell_operations.h"
#include "korvanel/infra/plugin/editor_window_shell.h"
#include "korvanel/infra/plugin/plugin_window_registry.h"
#include "korvanel/interface/command_table/command_table.h"
#include "korvanel/interface/dispatch/command_thread.h"
#include "korvanel/interface/dispatch/dispatcher.h"
#include "main_window.h"
#include "page_bridge.h"
#include "shell_app_handle.h"

namespace korvanel::bootstrap {
namespace {

[[noreturn]] void stop_program(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// Everything the running application holds. Built once in run() and never torn down: the
// process exits from the end of the event loop, after the exit hook.
class Shell final : public ShellServices {
 public:
  Shell(ApplicationContext context, ShellHooks hooks)
      : context_(std::move(context)),
        hooks_(std::move(hooks)),
        handle_(platform::build_main_thread_dispatcher()),
        dispatcher_(interface::command_table::command_table(), handle_),
        commands_(dispatcher_),
        bridge_([this](interface::dispatch::Invocation invocation) {
          commands_.deliver(std::move(invocation));
        }) {
    register_managed_state(handle_.registry(), handle_, handle_.main_thread());
    handle_.registry().freeze();
    handle_.attach_bridge(&bridge_);
  }

  interface::dispatch::AppHandle& app() override {
    return handle_;
  }
  interface::dispatch::StateRegistry& registry() override {
    return handle_.registry();
  }
  std::shared_ptr<platform::GlibMainThreadDispatcher> main_thread() override { return handle_.main_thread(); }
  daw::Status install_native_menu() override {
    return bootstrap::install_native_menu(handle_, handle_.registry(), handle_.main_thread(),
                                          NativeMenuHost{window_.window, window_.layout, window_.view},
                                          context_.config.product_name);
  }

  [[noreturn]] void run_event_loop() {
    application_ =
        gtk_application_new(std::string(platform::kAppIdentifier).c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application_, "activate", G_CALLBACK(&Shell::on_activate), this);
    g_signal_connect(application_, "shutdown", G_CALLBACK(&Shell::on_shutdown), this);
    g_unix_signal_add(SIGTERM, &Shell::on_stop_signal, this);
    g_unix_signal_add(SIGINT, &Shell::on_stop_signal, this);
    char program[] = "korvanel";
    char* argv[] = {program, nullptr};
    const int status = g_application_run(G_APPLICATION(application_), 1, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }

 private:
  static void on_activate(GtkApplication*, gpointer raw) {
    auto* self = static_cast<Shell*>(raw);
    if (self->window_.window != nullptr) {
      gtk_window_present(self->window_.window);
      return;
    }
    // The window stands before the set-up hook runs: the hook's last step puts the native
    // menu above its web view.
    self->window_ = open_main_window(self->application_, self->context_, self->bridge_);
    // Inline plug-in editors sit over the main window, found by its label.
    self->handle_.registry().find<infra::plugin::PluginWindowApp>()->windows->adopt(
        std::string(infra::plugin::kMainWindowLabel), self->window_.window);
    self->serve_shell_operations();
    daw::Status status = self->hooks_.setup ? self->hooks_.setup(*self) : self->install_native_menu();
    if (!status) stop_program("Failed to setup app: " + status.error());
  }

  // The shell's own operations on the main window, behind the context's permission checker.
  void serve_shell_operations() {
    const auto folder = [](const daw::Result<std::filesystem::path>& path) {
      return path ? path->string() : std::string();
    };
    ShellOperationHost host;
    host.window = window_.window;
    host.view = window_.view;
    host.window_label = std::string(kMainWindowLabel);
    host.emit = [this](std::string_view name, std::string_view payload) {
      (void)handle_.emit(name, payload);
    };
    host.product_name = context_.config.product_name;
    host.version = context_.config.version;
    host.identifier = context_.config.identifier;
    host.folders =
        desktop_base_folders(context_.config.identifier, folder(handle_.app_data_dir()),
                             folder(handle_.local_data_dir()), folder(handle_.resource_dir()));
    operations_ = std::make_unique<ShellOperations>(std::move(host));
    bridge_.serve_shell_operations(&context_.permissions, operations_.get());
  }

  // The exit event, whichever way the loop ended (the window closed, Quit, SIGTERM or
  // SIGINT): the loop has stopped dispatching and g_application_run has not returned yet.
  static void on_shutdown(GApplication*, gpointer raw) {
    auto* self = static_cast<Shell*>(raw);
    // Nothing posted from now on would run: posts fail at once instead of waiting.
    self->handle_.main_thread()->stop_accepting();
    if (self->hooks_.on_exit) self->hooks_.on_exit(*self);
  }

  // SIGTERM and SIGINT end the loop the way closing the window does.
  static gboolean on_stop_signal(gpointer raw) {
    auto* self = static_cast<Shell*>(raw);
    if (self->window_.window != nullptr) {
      gtk_window_close(self->window_.window);
    } else {
      g_application_quit(G_APPLICATION(self->application_));
    }
    return G_SOURCE_CONTINUE;
  }

  ApplicationContext context_;
  ShellHooks hooks_;
  ShellAppHandle handle_;
  interface::dispatch::CommandDispatcher dispatcher_;
  interface::dispatch::CommandThread commands_;
  PageBridge bridge_;
  GtkApplication* application_ = nullptr;
  MainWindow window_;
  std::unique_ptr<ShellOperations> operations_;
};

}  // namespace

void run(const PageAssetTable& page, ShellHooks hooks) {
  EmbeddedAssetSet assets(page);
  if (assets.bundle_missing()) {
    daw::log_line("[shell] ", "page bundle missing: " + std::string(page.source_folder));
  }
  ApplicationContext context = build_context_on_own_thread(std::move(assets));
  // Lives until the process exits.
  auto* shell = new Shell(std::move(context), std::move(hooks));
  shell->run_event_loop();
}

}  // namespace korvanel::bootstrap
