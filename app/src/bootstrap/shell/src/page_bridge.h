#pragma once

// The page bridge: one script message handler with reply on the main window's web view.
// The page posts {cmd, args} (args as JSON text) or {cmd, bytes} (a Uint8Array); the command
// goes to the serial command thread, never runs on the GTK main thread, and its one answer
// comes back on the main thread. Events travel the same ordered outbox, so answers and
// events reach the page in the order they were given.
//
// Only the main window's view carries the handler, and a message is taken only while that
// view shows a document of the application scheme. The shell's own operations ("plugin:"
// names) pass the permission checker first and then run on the main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "korvanel/bootstrap/page_permissions.h"
#include "korvanel/bootstrap/shell_operations.h"
#include "korvanel/interface/dispatch/command_thread.h"
#include "korvanel/interface/dispatch/invocation.h"

namespace korvanel::bootstrap {

// The name of the handler (window.webkit.messageHandlers.<name>).
inline constexpr const char* kBridgeHandlerName = "korvanel";

// The script the page gets at document start (bridge_script.cc).
std::string_view page_bridge_script();

class PageBridge {
 public:
  // `commands` receives every invocation except the shell's own "plugin:" operations.
  using Deliver = std::function<void(interface::dispatch::Invocation)>;
  explicit PageBridge(Deliver deliver);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // On the main thread: installs the script and the handler on the view's content manager.
  void attach(WebKitWebView* view, WebKitUserContentManager* content);

  // From any thread: sends event `name` with its JSON payload to the page's listeners.
  void emit(std::string_view name, std::string_view payload_json);

  // On the main thread, once the window stands: the shell's own operations and the checker
  // that guards them. Until then every "plugin:" name is refused by the checker alone.
  void serve_shell_operations(const PagePermissionChecker* checker, ShellOperations* operations);

 private:
  struct Answer {
    WebKitScriptMessageReply* reply;  // one reference, released on the main thread
    interface::dispatch::Reply value;
    JSCContext* context = nullptr;  // the message's own, for the reply value (a reference)
  };
  struct Event {
    std::string script;
  };
  using Item = std::variant<Answer, Event>;

  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void take_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void post(Item item);
  static gboolean drain_outbox(gpointer self);
  void deliver_answer(Answer& answer);

  void take_shell_operation(std::string name, interface::dispatch::Payload payload,
                            PageOrigin origin, WebKitScriptMessageReply* reply,
                            JSCContext* context);

  Deliver deliver_;
  WebKitWebView* view_ = nullptr;
  const PagePermissionChecker* checker_ = nullptr;
  ShellOperations* operations_ = nullptr;

  std::mutex mutex_;
  std::deque<Item> outbox_;
  bool drain_pending_ = false;
};

}  // namespace korvanel::bootstrap
