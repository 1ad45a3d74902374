/*
 * Carries traffic between the page and the program. attach injects the bridge script and connects
 * a reply-capable message handler. take_message checks the document's origin and turns a {cmd,
 * args|bytes} message into a payload. Names with the shell prefix go to the shell operations;
 * every other name is wrapped in an Invocation and handed to deliver_. Answers and events may come
 * from any thread: post queues them in a mutex-guarded outbox, and a single idle callback on the
 * main thread drains it, so only that thread touches replies, contexts and the view.
 */
#include "page_bridge.h"

#include <string>
#include <utility>

#include "daw/core/json/writer.h"
#include "daw/core/log.h"
#include "korvanel/bootstrap/asset_service.h"

namespace korvanel::bootstrap {
namespace {

using interface::dispatch::Invocation;
using interface::dispatch::Payload;
using interface::dispatch::Reply;
using interface::dispatch::Responder;

// Names with this prefix are shell operations, such as "plugin:event|listen" sent by the page
// script.
constexpr std::string_view kShellPrefix = "plugin:";

// Frees a GLib-allocated string when it leaves scope; a null pointer is fine because g_free
// ignores it.
struct GFreeText {
  char* text;
  ~GFreeText() { g_free(text); }
};

// The string property `name` of `object`, or none.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  // The property comes back as a new reference, which is released whether or not it held a string;
  // a missing or non-string property gives none.
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (value != nullptr && jsc_value_is_string(value)) {
    const GFreeText raw{jsc_value_to_string(value)};
    if (raw.text != nullptr) text = std::string(raw.text);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

// The scheme must be followed directly by a colon, so a longer scheme that merely starts with the
// same letters fails the last check.
bool shows_application_scheme(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  return text.size() > kPageScheme.size() && text.substr(0, kPageScheme.size()) == kPageScheme &&
         text[kPageScheme.size()] == ':';
}

}  // namespace

PageBridge::PageBridge(Deliver deliver) : deliver_(std::move(deliver)) {}

PageBridge::~PageBridge() = default;

void PageBridge::attach(WebKitWebView* view, WebKitUserContentManager* content) {
  // view_ is a weak pointer that GObject nulls when the view is finalized; take_message and
  // drain_outbox check it for null before use.
  view_ = view;
  // Cleared when the view goes with its window; events after that have no page to reach.
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view_));
  const std::string source(page_bridge_script());
  const gchar* const allow[] = {"korvanel://*/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string signal =
      std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  // The signal detail names the handler, so only messages sent to it reach on_message. `this` is
  // passed as user data with no disconnect, so the bridge must outlive the content manager.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&PageBridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, kBridgeHandlerName, nullptr);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer self) {
  // Returning TRUE claims the message, so WebKit leaves the reply to the bridge, which answers it
  // later through the outbox.
  static_cast<PageBridge*>(self)->take_message(message, reply);
  return TRUE;
}

void PageBridge::serve_shell_operations(const PagePermissionChecker* checker,
                                        ShellOperations* operations) {
  // Both pointers are borrowed. While the checker is null, every shell operation is refused with
  // the ACL text; while the operations are null, every permitted operation gets "not found".
  checker_ = checker;
  operations_ = operations;
}

void PageBridge::take_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  // This extra reference keeps the reply alive until deliver_answer releases it on the main
  // thread; each early rejection below posts an Answer for that purpose.
  webkit_script_message_reply_ref(reply);
  const PageOrigin origin =
      view_ != nullptr && shows_application_scheme(view_) ? PageOrigin::local : PageOrigin::remote;
  std::optional<std::string> name;
  if (jsc_value_is_object(message)) name = string_property(message, "cmd");
  // A remote document may still reach shell operations; take_shell_operation then passes its
  // origin to the checker.
  const bool shell_operation = name && name->starts_with(kShellPrefix);
  // Only documents of the application scheme may call the program's commands; the shell's
  // operations answer a remote document through the checker.
  if (origin != PageOrigin::local && !shell_operation) {
    post(Answer{reply, Reply::rejection("the page bridge takes messages only from the "
                                        "application's own page")});
    return;
  }
  if (!name) {
    post(Answer{reply, Reply::rejection("invalid page message: expected {cmd, args}")});
    return;
  }

  Payload payload;
  JSCValue* bytes = jsc_value_object_get_property(message, "bytes");
  // Typed-array bytes take precedence over args. A message with neither property yields a default
  // Payload, and a typed array with no data gives empty bytes.
  if (bytes != nullptr && jsc_value_is_typed_array(bytes)) {
    gsize length = 0;
    const auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(bytes, &length));
    payload =
        Payload::bytes(std::string(data == nullptr ? "" : data, data == nullptr ? 0 : length));
  } else if (std::optional<std::string> args = string_property(message, "args")) {
    auto parsed = Payload::parse(*args);
    if (!parsed) {
      // The bytes property is released before the parse error rejects the call with the parser's
      // message.
      if (bytes != nullptr) g_object_unref(bytes);
      post(Answer{reply, Reply::rejection(parsed.error())});
      return;
    }
    payload = std::move(*parsed);
  }
  if (bytes != nullptr) g_object_unref(bytes);

  // Reply values are made in the context the message came in; the page's side never sees it.
  JSCContext* context = jsc_value_get_context(message);
  // The context reference travels with each Answer and is released in deliver_answer once the
  // reply value has been built.
  g_object_ref(context);
  if (shell_operation) {
    take_shell_operation(std::move(*name), std::move(payload), origin, reply, context);
    return;
  }

  // The responder answers from whatever thread the command ends on; the answer waits in the
  // outbox for the main thread, which alone touches the reply object.
  Invocation invocation;
  invocation.name = std::move(*name);
  invocation.payload = std::move(payload);
  invocation.window_label = "main";
  // The first callback posts the command's reply. The second posts a rejection saying the command
  // ended without an answer; it captures a copy of the name because invocation.name moves on with
  // the invocation. Both callbacks capture `this`, so the bridge must outlive any pending command.
  invocation.responder = Responder(
      [this, reply, context](Reply value) {
        post(Answer{reply, std::move(value), context});
      },
      [this, reply, context, command = invocation.name] {
        post(Answer{reply, Reply::rejection("command " + command + " ended without an answer"),
                    context});
      });
  deliver_(std::move(invocation));
}

void PageBridge::take_shell_operation(std::string name, Payload payload, PageOrigin origin,
                                      WebKitScriptMessageReply* reply, JSCContext* context) {
  // Every outcome goes through post, so the reply is built on the main thread even when an
  // operation answers synchronously.
  const auto answer = [this, reply, context](Reply value) {
    post(Answer{reply, std::move(value), context});
  };
  // The handler sits on the main window's view only, so the invoking window is "main".
  const daw::Status allowed = checker_ != nullptr
                                  ? checker_->check(name, "main", origin)
                                  : daw::Status(daw::fail(not_allowed_by_acl_text(name)));
  if (!allowed) return answer(Reply::rejection(allowed.error()));
  // Byte payloads are refused as unknown commands because operations take only a JSON value.
  if (operations_ == nullptr || payload.is_bytes()) {
    return answer(Reply::rejection("Command " + name + " not found"));
  }
  // Open-URL requests get a second check of their url field; a missing or non-string url skips
  // that check and is left to the operation.
  if (name == kOpenUrlKey) {
    const daw::json::Value* url =
        payload.json_value().is_object() ? payload.json_value().find("url") : nullptr;
    if (url != nullptr && url->is_string()) {
      if (daw::Status in_scope = checker_->check_open_url(url->as_string()); !in_scope) {
        return answer(Reply::rejection(in_scope.error()));
      }
    }
  }
  // The payload's document must outlive an operation that answers later (dialogs).
  auto held = std::make_shared<Payload>(std::move(payload));
  // The callback's copy of `held` keeps the payload document alive for as long as the operation
  // keeps the callback.
  operations_->invoke(name, held->json_value(), [answer, held](OperationResult result) {
    answer(result ? Reply::json(std::move(*result)) : Reply::rejection(result.error()));
  });
}

void PageBridge::emit(std::string_view name, std::string_view payload_json) {
  // For the name "tick" with an empty payload, the script is
  // window.__korvanelEvents&&window.__korvanelEvents.dispatch("tick",null); the guard makes it
  // harmless on a page without the bridge script.
  std::string script = "window.__korvanelEvents&&window.__korvanelEvents.dispatch(";
  script.reserve(script.size() + name.size() + payload_json.size() + 8);
  daw::json::append_json_string(script, name);
  script += ',';
  script += payload_json.empty() ? std::string_view("null") : payload_json;
  script += ");";
  post(Event{std::move(script)});
}

void PageBridge::post(Item item) {
  // Only a post that finds no drain pending schedules the idle callback; later posts join the same
  // batch. `this` goes to GLib with no destroy function, so the bridge must outlive any pending
  // drain.
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    outbox_.push_back(std::move(item));
    schedule = !drain_pending_;
    drain_pending_ = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &PageBridge::drain_outbox, this, nullptr);
}

gboolean PageBridge::drain_outbox(gpointer raw) {
  auto* self = static_cast<PageBridge*>(raw);
  std::deque<Item> items;
  {
    std::lock_guard lock(self->mutex_);
    // The whole outbox is swapped out and the flag cleared under the lock, so items posted during
    // delivery schedule a new drain instead of waiting. Items are delivered in posting order;
    // events are dropped once the view is gone, while answers are still delivered.
    items.swap(self->outbox_);
    self->drain_pending_ = false;
  }
  for (Item& item : items) {
    if (auto* answer = std::get_if<Answer>(&item)) {
      self->deliver_answer(*answer);
    } else if (self->view_ != nullptr) {
      const std::string& script = std::get<Event>(item).script;
      webkit_web_view_evaluate_javascript(self->view_, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  }
  return G_SOURCE_REMOVE;
}

void PageBridge::deliver_answer(Answer& answer) {
  const Reply& value = answer.value;
  switch (value.outcome) {
    case Reply::Outcome::resolved: {
      // A resolved body goes to the page as a string, which the page script parses as JSON.
      JSCValue* text = jsc_value_new_string(answer.context, value.body.c_str());
      webkit_script_message_reply_return_value(answer.reply, text);
      g_object_unref(text);
      break;
    }
    case Reply::Outcome::resolved_bytes: {
      // A typed array does not survive the reply's serialisation (it arrives as a plain
      // object), so the bytes travel as Base64 in {bytes: text}; the page script turns them
      // back into a Uint8Array.
      char* encoded =
          g_base64_encode(reinterpret_cast<const guchar*>(value.body.data()), value.body.size());
      JSCValue* object = jsc_value_new_object(answer.context, nullptr, nullptr);
      JSCValue* text = jsc_value_new_string(answer.context, encoded);
      jsc_value_object_set_property(object, "bytes", text);
      webkit_script_message_reply_return_value(answer.reply, object);
      g_object_unref(text);
      g_object_unref(object);
      g_free(encoded);
      break;
    }
    case Reply::Outcome::rejected:
      // The page script parses the error message as JSON when it can, and otherwise rejects with
      // the raw text.
      webkit_script_message_reply_return_error_message(answer.reply, value.body.c_str());
      break;
  }
  webkit_script_message_reply_unref(answer.reply);
  // Early rejections were posted without a context, hence the null check.
  if (answer.context != nullptr) g_object_unref(answer.context);
}

}  // namespace korvanel::bootstrap
