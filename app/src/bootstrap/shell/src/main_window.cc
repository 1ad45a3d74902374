/*
 * Builds the main window. It creates a web context of its own that serves the embedded assets on
 * the application scheme, a web view with the page bridge attached and a navigation filter, and a
 * GTK window sized from the settings. Scheme requests are answered synchronously from the asset
 * set. Navigations to any scheme other than the application scheme or about are ignored, and so is
 * every new-window request. The window holds the view in a vertical box so that a menu bar can be
 * added above it later.
 */
#include "main_window.h"

#include <string>

#include "daw/core/log.h"
#include "korvanel/bootstrap/asset_service.h"
#include "page_bridge.h"

namespace korvanel::bootstrap {
namespace {

// GDestroyNotify for the GBytes built below: it deletes the heap string whose buffer the bytes
// borrow once their last reference is dropped.
void free_string(gpointer text) {
  delete static_cast<std::string*>(text);
}

// Every request of the application scheme: the embedded file, decompressed, or 404.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer raw_assets) {
  // The asset set arrives as the user data registered in open_main_window, so context.assets must
  // outlive the web context. A null request path is passed on as an empty one.
  const auto& assets = *static_cast<const EmbeddedAssetSet*>(raw_assets);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedAsset> served = serve_page_request(assets, path == nullptr ? "" : path);
  // The body lives on the heap so the GBytes can borrow its buffer without a copy; a missing asset
  // gets the 9-byte text "not found" as its body.
  auto* body = new std::string(served ? std::move(served->bytes) : std::string("not found"));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), &free_string, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  if (served) {
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  // After finishing the request, the local references to response, stream and bytes are dropped,
  // and the body string is freed through free_string when the bytes' count reaches zero.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Only the text before the first colon is compared: "about:blank" passes, a URI starting "http:"
// fails, and a URI with no colon at all fails.
bool allowed_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  const auto scheme_end = text.find(':');
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view scheme = text.substr(0, scheme_end);
  return scheme == kPageScheme || scheme == "about";
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  // Returning FALSE leaves the default handling to WebKit; response decisions are never filtered
  // here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // New windows are never opened here; links leave through the opener service.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !allowed_uri(uri)) {
    daw::log_line("[shell] ", std::string("blocked navigation to ") + (uri ? uri : "(none)"));
    // Ignoring the decision and returning TRUE marks the signal as handled, so WebKit performs no
    // navigation.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void set_window_icon(GtkWindow* window, std::span<const std::uint8_t> rgba) {
  // The pixbuf wraps the buffer with no copy and no destroy function. `rgba` must therefore hold
  // kWindowIconSize × kWindowIconSize × 4 bytes, with alpha and a row stride of width × 4, and
  // stay valid while GTK uses the icon.
  GdkPixbuf* icon =
      gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                               kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

}  // namespace

MainWindow open_main_window(GtkApplication* application, const ApplicationContext& context,
                            PageBridge& bridge) {
  const WindowSettings& settings = context.main_window();

  WebKitWebContext* web_context = webkit_web_context_new();
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &serve_scheme_request,
                                         const_cast<EmbeddedAssetSet*>(&context.assets), nullptr);
  // The scheme is registered as secure and CORS-enabled so the page is treated as a secure origin
  // and may fetch from its own scheme.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
  // The view now holds its own references to the content manager and context, so the local ones
  // are dropped; `content` stays valid for attach because the view keeps it alive.
  g_object_unref(content);
  g_object_unref(web_context);
  // Attaching before the first load puts the bridge script and its message handler in place for
  // the start page's document.
  bridge.attach(view, content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&decide_policy), nullptr);

  GtkWidget* window = application != nullptr ? gtk_application_window_new(application)
                                             : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), settings.width, settings.height);
  GdkGeometry limits{};
  limits.min_width = settings.min_width;
  limits.min_height = settings.min_height;
  // Only the minimum size is enforced; the default size is just the starting size.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), settings.decorations);
  gtk_widget_set_name(window, settings.label.c_str());
  set_window_icon(GTK_WINDOW(window), context.window_icon);
  // The view is packed at the end of the box, so a menu bar packed at its start later lands above
  // the view.
  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(layout), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), layout);
  gtk_widget_show_all(window);

  // The page loads only after the window is shown and the bridge is attached. The returned struct
  // holds plain pointers and takes no references of its own.
  webkit_web_view_load_uri(view, std::string(kPageStartUri).c_str());
  return MainWindow{GTK_WINDOW(window), GTK_BOX(layout), view};
}

}  // namespace korvanel::bootstrap
