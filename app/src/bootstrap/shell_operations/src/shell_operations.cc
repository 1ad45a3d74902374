/*
 * Dispatches the page's shell commands, whose keys have the form prefix + "area|name", to per-area
 * handlers and reports each outcome through a completion callback. The dialog and opener handlers
 * receive the callback and complete on their own; every other area returns an OperationResult that
 * invoke passes to done. A handler marks an unknown name by failing with an empty message, which
 * invoke turns into a "Command … not found" error. The shared state is host_, the listener table
 * and the resource table; host_'s window and view pointers are weak, so GLib clears them when
 * those widgets are finalized. desktop_base_folders builds the BaseFolders that path operations
 * resolve against.
 */
#include "korvanel/bootstrap/shell_operations.h"

#include <unistd.h>

#include <filesystem>
#include <utility>

#include "korvanel/bootstrap/page_permissions.h"
#include "operation_args.h"
#include "resources.h"

namespace korvanel::bootstrap {
namespace {

// Accepts only ASCII letters, digits and - / : _ and rejects an empty name. For example,
// "audio:devices-changed" passes and "a b" fails.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

constexpr std::string_view kEventNameRule =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// Falls back to "/" when the working directory cannot be read, so path|resolve still yields an
// absolute path.
std::string current_directory() {
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  return error ? std::string("/") : cwd.string();
}

}  // namespace

BaseFolders desktop_base_folders(std::string identifier, std::string app_data,
                                 std::string app_local_data, std::string resource) {
  // GLib may return null for a folder. Null becomes an empty string, which base_directory reports
  // as a folder this desktop lacks.
  const auto text = [](const char* folder) { return folder == nullptr ? std::string() : folder; };
  const auto special = [&](GUserDirectory which) { return text(g_get_user_special_dir(which)); };
  BaseFolders f;
  f.home = text(g_get_home_dir());
  f.cache = text(g_get_user_cache_dir());
  f.config = text(g_get_user_config_dir());
  f.data = text(g_get_user_data_dir());
  f.temp = text(g_get_tmp_dir());
  f.runtime = text(g_get_user_runtime_dir());
  f.audio = special(G_USER_DIRECTORY_MUSIC);
  f.document = special(G_USER_DIRECTORY_DOCUMENTS);
  f.download = special(G_USER_DIRECTORY_DOWNLOAD);
  f.picture = special(G_USER_DIRECTORY_PICTURES);
  f.public_share = special(G_USER_DIRECTORY_PUBLIC_SHARE);
  f.video = special(G_USER_DIRECTORY_VIDEOS);
  f.desktop = special(G_USER_DIRECTORY_DESKTOP);
  f.templates = special(G_USER_DIRECTORY_TEMPLATES);
  f.identifier = std::move(identifier);
  f.app_data = std::move(app_data);
  f.app_local_data = std::move(app_local_data);
  f.resource = std::move(resource);
  return f;
}

// For example, ("emit", "event", "bad") gives "invalid args `event` for command `emit`: bad".
std::string invalid_operation_args_text(std::string_view operation, std::string_view key,
                                        std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(operation) +
         "`: " + std::string(reason);
}

ShellOperations::ShellOperations(ShellOperationHost host)
    : host_(std::move(host)), resources_(std::make_unique<Resources>()) {
  // The weak pointer makes GLib set host_.window to null when the window is finalized. Later
  // operations then see nullptr and answer "window not found" instead of using a dead widget.
  if (host_.window != nullptr) {
    g_object_add_weak_pointer(G_OBJECT(host_.window), reinterpret_cast<gpointer*>(&host_.window));
  }
  if (host_.view != nullptr) {
    g_object_add_weak_pointer(G_OBJECT(host_.view), reinterpret_cast<gpointer*>(&host_.view));
  }
}

ShellOperations::~ShellOperations() {
  // The registrations must be removed before this object is destroyed, or GLib would write null
  // into the freed host_ when the widget is later finalized. A pointer GLib has already cleared
  // has nothing to remove.
  if (host_.window != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(host_.window),
                                 reinterpret_cast<gpointer*>(&host_.window));
  }
  if (host_.view != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(host_.view), reinterpret_cast<gpointer*>(&host_.view));
  }
}

void ShellOperations::invoke(std::string_view key, const daw::json::Value& args,
                             OperationDone done) {
  const auto not_found = [&] { done(daw::fail("Command " + std::string(key) + " not found")); };
  // For example, prefix + "path|join" gives area "path" and name "join". A key with no '|' after
  // the prefix is reported as not found.
  if (!key.starts_with(kShellOperationPrefix)) return not_found();
  const std::string_view rest = key.substr(kShellOperationPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return not_found();
  const std::string_view area = rest.substr(0, bar);
  const std::string_view name = rest.substr(bar + 1);

  if (area == "dialog") return dialog_operation(name, args, std::move(done));
  if (area == "opener") return opener_operation(name, args, std::move(done));
  // Tray commands fail at once through done, with the fixed unsupported message.
  if (area == "tray") return done(daw::fail(std::string(kTrayUnsupported)));
  // This value only gives result a type; every branch below either assigns result or returns.
  OperationResult result = daw::fail(std::string());
  if (area == "app") {
    result = app_operation(name, args);
  } else if (area == "event") {
    result = event_operation(name, args);
  } else if (area == "path") {
    result = path_operation(name, args);
  } else if (area == "window") {
    result = window_operation(name, args);
  } else if (area == "webview") {
    result = webview_operation(name, args);
  } else if (area == "resources") {
    result = resources_operation(name, args);
  } else if (area == "menu") {
    result = menu_operation(name, args);
  } else if (area == "image") {
    result = image_operation(name, args);
  } else {
    return not_found();
  }
  // An empty error is the handlers' marker for an unknown name within a known area. A non-empty
  // error is a real failure and reaches done unchanged.
  if (!result && result.error().empty()) return not_found();
  done(std::move(result));
}

OperationResult ShellOperations::app_operation(std::string_view name, const daw::json::Value&) {
  // Results are JSON text, so string values go through ops::quoted and "null" is the JSON null
  // literal.
  if (name == "name") return ops::quoted(host_.product_name);
  if (name == "version") return ops::quoted(host_.version);
  if (name == "identifier") return ops::quoted(host_.identifier);
  // Not installed from a bundle: the program runs from its build or install folder.
  if (name == "bundle_type") return std::string("null");
  if (name == "shell_version") {
    // Reports the WebKitGTK version linked at run time, as "webkit2gtk major.minor.micro".
    return ops::quoted("webkit2gtk " + std::to_string(webkit_get_major_version()) + "." +
                       std::to_string(webkit_get_minor_version()) + "." +
                       std::to_string(webkit_get_micro_version()));
  }
  // This desktop sends the application no events of its own (no dock re-open, no back
  // button), so a registered listener is never called.
  if (name == "register_listener" || name == "remove_listener") return std::string("null");
  return daw::fail(std::string());
}

OperationResult ShellOperations::event_operation(std::string_view name,
                                                 const daw::json::Value& raw) {
  const std::string operation(name);
  const ops::Args args(operation, raw);
  if (name == "emit" || name == "emit_to") {
    auto event = args.string("event");
    if (!event) return daw::fail(std::move(event).error());
    if (!valid_event_name(*event)) return args.fail("event", kEventNameRule);
    if (name == "emit_to") {
      // A label, or {kind, label}; only the main window's page listens here.
      const daw::json::Value* target = args.find("target");
      std::string label;
      bool any = false;
      if (target != nullptr && target->is_string()) {
        label = std::string(target->as_string());
      } else if (target != nullptr && target->is_object()) {
        const daw::json::Value* kind = target->find("kind");
        const daw::json::Value* l = target->find("label");
        // A kind of "Any" delivers regardless of label; any other kind is judged by its label
        // alone.
        any = kind != nullptr && kind->is_string() && kind->as_string() == "Any";
        if (l != nullptr && l->is_string()) label = std::string(l->as_string());
      } else {
        return args.fail("target", "expected a window label or {kind, label}");
      }
      // A target other than the main window is not an error: the call succeeds and nothing is
      // emitted.
      if (!any && label != host_.window_label) return std::string("null");
    }
    std::string payload = "null";
    // The payload is re-serialized from the parsed value. An absent payload is sent as JSON null.
    if (const daw::json::Value* value = args.find("payload")) {
      payload.clear();
      daw::json::Writer writer(payload);
      daw::json::write_value(writer, *value);
    }
    // When host_.emit is unset, an emit succeeds silently.
    if (host_.emit) host_.emit(*event, payload);
    return std::string("null");
  }
  if (name == "listen") {
    auto event = args.string("event");
    if (!event) return daw::fail(std::move(event).error());
    if (!valid_event_name(*event)) return args.fail("event", kEventNameRule);
    // Each listen takes the next id from next_listener_ and records the event name under it. The
    // id is returned as JSON number text.
    const std::uint32_t id = next_listener_++;
    listeners_.emplace(id, std::move(*event));
    return std::to_string(id);
  }
  if (name == "unlisten") {
    const std::optional<double> id = args.number("eventId");
    if (!id) return args.fail("eventId", "expected a number");
    // Ids outside the uint32 range and ids with no listener are ignored, and unlisten still
    // succeeds.
    if (*id >= 0 && *id < 4294967296.0) listeners_.erase(static_cast<std::uint32_t>(*id));
    return std::string("null");
  }
  return daw::fail(std::string());
}

OperationResult ShellOperations::path_operation(std::string_view name,
                                                const daw::json::Value& raw) {
  const std::string operation(name);
  const ops::Args args(operation, raw);
  if (name == "join" || name == "resolve") {
    auto parts = args.strings("paths");
    if (!parts) return daw::fail(std::move(parts).error());
    // resolve starts from the process's working directory, which is read again on each call.
    return ops::quoted(name == "join" ? path_join(*parts)
                                      : path_resolve(*parts, current_directory()));
  }
  if (name == "resolve_directory") {
    const std::optional<double> directory = args.number("directory");
    // The range check keeps the cast to int defined. Values inside the range that match no
    // BaseDirectory fail in base_directory.
    if (!directory || *directory < 0 || *directory > 1000) {
      return args.fail("directory", "expected a base directory number");
    }
    auto base = base_directory(static_cast<int>(*directory), host_.folders);
    if (!base) return daw::fail(std::move(base).error());
    std::string folder = std::move(*base);
    // A non-empty path is joined under the folder and normalized, so "logs/../a" under "/x" gives
    // "/x/a". An absent or empty path returns the folder itself.
    if (auto rest = args.optional_string("path"); rest && !rest->empty()) {
      const std::string parts[] = {folder, *rest};
      folder = path_join(parts);
    }
    return ops::quoted(folder);
  }
  // The remaining operations all need a string path, so a missing path fails here before the name
  // is matched.
  auto path = args.string("path");
  if (!path) return daw::fail(std::move(path).error());
  if (name == "basename") {
    // An absent ext means no suffix is stripped.
    return ops::quoted(path_basename(*path, args.optional_string("ext").value_or("")));
  }
  if (name == "dirname") return ops::quoted(path_dirname(*path));
  if (name == "extname") return ops::quoted(path_extname(*path));
  if (name == "is_absolute") return ops::boolean(path_is_absolute(*path));
  if (name == "normalize") return ops::quoted(path_normalize(*path));
  return daw::fail(std::string());
}

OperationResult ShellOperations::webview_operation(std::string_view name, const daw::json::Value&) {
  // Only one webview is reported, labeled with the main window's label.
  if (name == "get_all_webviews") {
    return "[{\"label\":" + ops::quoted(host_.window_label) +
           ",\"windowLabel\":" + ops::quoted(host_.window_label) + "}]";
  }
  if (host_.view == nullptr || host_.window == nullptr) {
    return daw::fail("webview not found");
  }
  GtkAllocation box{};
  gtk_widget_get_allocation(GTK_WIDGET(host_.view), &box);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(host_.view));
  // The allocation is in logical pixels, and multiplying by the scale factor gives device pixels.
  // For example, a width of 800 at scale 2 is reported as 1600.
  if (name == "webview_position") return ops::xy(box.x * scale, box.y * scale);
  if (name == "webview_size") return ops::size(box.width * scale, box.height * scale);
  if (name == "internal_toggle_devtools") {
#ifdef NDEBUG
    return daw::fail("developer tools are not available in this build");
#else
    // Developer extras are switched on before the inspector is shown.
    WebKitSettings* settings = webkit_web_view_get_settings(host_.view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(host_.view);
    // The inspector counts as open when it is docked or has its own web view; in either case the
    // call closes it, and otherwise it opens it.
    if (webkit_web_inspector_is_attached(inspector) ||
        webkit_web_inspector_get_web_view(inspector) != nullptr) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return std::string("null");
#endif
  }
  return daw::fail(std::string());
}

OperationResult ShellOperations::resources_operation(std::string_view name,
                                                     const daw::json::Value& raw) {
  const std::string operation(name);
  const ops::Args args(operation, raw);
  if (name != "close") return daw::fail(std::string());
  const std::optional<double> rid = args.number("rid");
  if (!rid) return args.fail("rid", "expected a resource id");
  // close fails for ids outside the uint32 range and for ids already closed or never issued.
  if (!resources_->close(*rid)) {
    return daw::fail("resource id " + ops::number(*rid) + " is invalid");
  }
  return std::string("null");
}

}  // namespace korvanel::bootstrap
