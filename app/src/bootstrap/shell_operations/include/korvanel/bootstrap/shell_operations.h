#pragma once

// The shell's own operations, invoked by the page by key ("plugin:<area>|<operation>") after
// the permission checker allowed them: the main window and its web view, the application's
// facts, page events, paths, dialogs, the opener and the resources table. Everything runs
// on the GTK main thread; an operation answers once through `done`, at once or (dialogs, the
// file manager) when the desktop has answered. Argument and reply shapes:
// docs/page-bridge.md.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "daw/core/expected.h"
#include "daw/core/json/value.h"
#include "korvanel/bootstrap/path_operations.h"

namespace korvanel::bootstrap {

struct ShellOperationHost {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string window_label = "main";
  // Sends an event with its JSON payload to the page's listeners.
  std::function<void(std::string_view name, std::string_view payload_json)> emit;
  std::string product_name;
  std::string version;
  std::string identifier;
  BaseFolders folders;
};

// The compact JSON reply, or the error text.
using OperationResult = daw::Result<std::string>;
using OperationDone = std::function<void(OperationResult)>;

inline constexpr std::string_view kTrayUnsupported = "tray is not supported on this platform";

class ShellOperations {
 public:
  explicit ShellOperations(ShellOperationHost host);
  ~ShellOperations();
  ShellOperations(const ShellOperations&) = delete;
  ShellOperations& operator=(const ShellOperations&) = delete;

  // On the main thread. An unknown key answers "Command {key} not found".
  void invoke(std::string_view key, const daw::json::Value& args, OperationDone done);

 private:
  OperationResult app_operation(std::string_view name, const daw::json::Value& args);
  OperationResult event_operation(std::string_view name, const daw::json::Value& args);
  OperationResult path_operation(std::string_view name, const daw::json::Value& args);
  OperationResult window_operation(std::string_view name, const daw::json::Value& args);
  OperationResult webview_operation(std::string_view name, const daw::json::Value& args);
  OperationResult resources_operation(std::string_view name, const daw::json::Value& args);
  void dialog_operation(std::string_view name, const daw::json::Value& args, OperationDone done);
  void opener_operation(std::string_view name, const daw::json::Value& args, OperationDone done);
  OperationResult menu_operation(std::string_view name, const daw::json::Value& args);
  OperationResult image_operation(std::string_view name, const daw::json::Value& args);

  struct Resources;

  ShellOperationHost host_;
  std::uint32_t next_listener_ = 1;
  std::map<std::uint32_t, std::string> listeners_;  // id -> event name
  std::unique_ptr<Resources> resources_;
};

// This desktop's folders (XDG, through GLib) with the application's own three.
BaseFolders desktop_base_folders(std::string identifier, std::string app_data,
                                 std::string app_local_data, std::string resource);

// The text an operation answers for an argument it cannot use.
std::string invalid_operation_args_text(std::string_view operation, std::string_view key,
                                        std::string_view reason);

}  // namespace korvanel::bootstrap
