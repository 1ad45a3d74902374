/*
 * Builds and keeps a GTK header strip inside an editor window, one per plug-in instance id. A
 * layout root holds a fixed header with a caption label and learn and clear buttons. Below the
 * header sits a drawing area whose native X11 window becomes the parent of the plug-in's view. One
 * process-wide table, guarded by a mutex, maps ids to widget records and holds the single click
 * handler; lookups copy records out so GTK calls run without the lock. Calls on an unknown id do
 * nothing or return empty, and a record leaves through destroy_plugin_host or when its root is
 * destroyed.
 */
#include "korvanel/infra/plugin/plugin_host_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace korvanel::infra::plugin {
namespace {

// These widget pointers are not counted references. They stay valid only while the root lives, and
// the table entry is erased when the root is destroyed.
struct HostRecord {
  GtkWidget* root = nullptr;  // a GtkLayout: asks the window for no size of its own
  GtkWidget* header = nullptr;
  GtkWidget* container = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* learn = nullptr;
  GtkWidget* clear = nullptr;
  double scale = 1.0;
};

struct HostTable {
  std::mutex mutex;
  // std::less<> lets string_view ids be looked up without building a std::string first.
  std::map<std::string, HostRecord, std::less<>> hosts;
  HeaderActionHandler handler;
};

HostTable& table() {
  static HostTable instance;
  return instance;
}

// Returns a copy, so callers use the widgets after the lock has been released.
std::optional<HostRecord> find_host(std::string_view instance_id) {
  HostTable& t = table();
  const std::lock_guard lock(t.mutex);
  const auto found = t.hosts.find(instance_id);
  if (found == t.hosts.end()) return std::nullopt;
  return found->second;
}

// What a button's click carries: the instance and the action, nothing to look up later.
struct ClickTarget {
  std::string instance_id;
  HeaderAction action;
};

void on_clicked(GtkButton*, gpointer data) {
  const auto* target = static_cast<const ClickTarget*>(data);
  HeaderActionHandler handler;
  {
    HostTable& t = table();
    const std::lock_guard lock(t.mutex);
    // The handler is copied under the lock and called outside it. A handler that sets the handler
    // again, or looks up a host, therefore cannot deadlock on this non-recursive mutex.
    handler = t.handler;
  }
  if (handler) handler(target->instance_id, target->action);
}

// The editor window went away with its host still in the table (nobody uninstalled it):
// forget the record, whose widgets are gone.
void on_root_destroyed(GtkWidget* root, gpointer) {
  HostTable& t = table();
  const std::lock_guard lock(t.mutex);
  std::erase_if(t.hosts, [root](const auto& entry) { return entry.second.root == root; });
}

// Destroy-notify of the click connection: it deletes the ClickTarget allocated in header_button
// when the connection goes, for example together with its button.
void free_click_target(gpointer data, GClosure*) {
  delete static_cast<ClickTarget*>(data);
}

// The theme's buttons are taller than the strip's 22 pixels; let the layout decide.
void install_header_style() {
  // The function-local static runs this setup once per process. The screen keeps its own reference
  // to the provider, so the local one is dropped.
  static const bool installed = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css,
        ".korvanel-plugin-header button { min-height: 0; min-width: 0; padding: 0 4px; }"
        ".korvanel-plugin-header label { min-height: 0; }",
        -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    return true;
  }();
  (void)installed;
}

GtkWidget* header_button(std::string_view instance_id, HeaderAction action) {
  // Captions stay empty until set_plugin_header_state supplies them.
  GtkWidget* button = gtk_button_new_with_label("");
  g_signal_connect_data(button, "clicked", G_CALLBACK(on_clicked),
                        new ClickTarget{std::string(instance_id), action}, free_click_target,
                        GConnectFlags{});
  return button;
}

void place(GtkWidget* parent, GtkWidget* child, const LayoutRect& rect) {
  // Children of the root sit in a GtkLayout and those of the header in a GtkFixed. The size
  // request is what gives each child the size of its rectangle.
  if (GTK_IS_LAYOUT(parent)) {
    gtk_layout_move(GTK_LAYOUT(parent), child, rect.x, rect.y);
  } else {
    gtk_fixed_move(GTK_FIXED(parent), child, rect.x, rect.y);
  }
  gtk_widget_set_size_request(child, rect.width, rect.height);
}

}  // namespace

void set_header_action_handler(HeaderActionHandler handler) {
  HostTable& t = table();
  const std::lock_guard lock(t.mutex);
  t.handler = std::move(handler);
}

void create_plugin_host(GtkWindow* parent, std::string_view instance_id, double scale) {
  // Does nothing when there is no window, when the window already holds a child (a GtkBin has room
  // for only one), or when the id already has a host.
  if (parent == nullptr || gtk_bin_get_child(GTK_BIN(parent)) != nullptr) return;
  if (find_host(instance_id)) return;
  install_header_style();

  HostRecord host;
  host.scale = host_scale(scale);
  const HeaderMetrics metrics = header_metrics(host.scale);

  host.root = gtk_layout_new(nullptr, nullptr);
  host.header = gtk_fixed_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(host.header), "korvanel-plugin-header");
  host.container = gtk_drawing_area_new();

  GtkCssProvider* font = gtk_css_provider_new();
  const std::string font_css = "* { font-size: " + std::to_string(metrics.font_pixels) + "px; }";
  gtk_css_provider_load_from_data(font, font_css.c_str(), -1, nullptr);
  host.label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(host.label), 0.0f);
  gtk_label_set_ellipsize(GTK_LABEL(host.label), PANGO_ELLIPSIZE_END);
  gtk_label_set_single_line_mode(GTK_LABEL(host.label), TRUE);
  // The font size is inherited: the captions follow the strip's.
  gtk_style_context_add_provider(gtk_widget_get_style_context(host.header),
                                 GTK_STYLE_PROVIDER(font),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  g_object_unref(font);
  host.learn = header_button(instance_id, HeaderAction::learn);
  host.clear = header_button(instance_id, HeaderAction::clear);

  gtk_fixed_put(GTK_FIXED(host.header), host.label, 0, 0);
  gtk_fixed_put(GTK_FIXED(host.header), host.clear, 0, 0);
  gtk_fixed_put(GTK_FIXED(host.header), host.learn, 0, 0);
  gtk_layout_put(GTK_LAYOUT(host.root), host.header, 0, 0);
  // The drawing area starts just below the strip; the unsigned strip height is capped so it fits a
  // gint.
  gtk_layout_put(GTK_LAYOUT(host.root), host.container, 0,
                 static_cast<gint>(std::min<std::uint32_t>(metrics.header_height, G_MAXINT)));
  gtk_container_add(GTK_CONTAINER(parent), host.root);
  gtk_widget_show_all(host.root);

  // The container gets an X11 window of its own: the plug-in's view becomes its child.
  gtk_widget_realize(host.container);
  GdkWindow* native = gtk_widget_get_window(host.container);
  // Without a native window there is nothing to parent a view to, so the whole tree is destroyed.
  // The destroy handler is not yet connected and no record was stored, so the table is left
  // untouched.
  if (native == nullptr || !gdk_window_ensure_native(native)) {
    gtk_widget_destroy(host.root);
    return;
  }

  // Connected only once the host is usable, so the record and this handler appear together.
  g_signal_connect(host.root, "destroy", G_CALLBACK(on_root_destroyed), nullptr);
  HostTable& t = table();
  const std::lock_guard lock(t.mutex);
  t.hosts.insert_or_assign(std::string(instance_id), host);
}

void relayout_plugin_host(std::string_view instance_id, std::int32_t width, std::int32_t height) {
  const auto host = find_host(instance_id);
  if (!host) return;
  // Uses the scale fixed at creation, not a new one.
  const HeaderLayout layout = header_layout(width, height, host->scale);
  place(host->root, host->header, layout.header);
  place(host->root, host->container, layout.container);
  place(host->header, host->label, layout.label);
  place(host->header, host->clear, layout.clear);
  place(host->header, host->learn, layout.learn);
}

void set_plugin_header_state(std::string_view instance_id, const PluginHeaderState& state) {
  const auto host = find_host(instance_id);
  if (!host) return;
  gtk_label_set_text(GTK_LABEL(host->label), state.title.c_str());
  gtk_button_set_label(GTK_BUTTON(host->learn), learn_caption(state).c_str());
  gtk_button_set_label(GTK_BUTTON(host->clear), state.clearTitle.c_str());
  gtk_widget_set_sensitive(host->clear, state.clearEnabled ? TRUE : FALSE);
}

void destroy_plugin_host(std::string_view instance_id) {
  std::optional<HostRecord> removed;
  {
    HostTable& t = table();
    const std::lock_guard lock(t.mutex);
    const auto found = t.hosts.find(instance_id);
    if (found == t.hosts.end()) return;
    removed = found->second;
    // The entry is erased first and the root destroyed outside the lock. Destroying the root emits
    // destroy, whose handler locks this same mutex; by then it finds nothing left to erase.
    t.hosts.erase(found);
  }
  // The buttons go with it, and with them their click targets.
  gtk_widget_destroy(removed->root);
}

std::optional<std::uint64_t> plugin_host_container(std::string_view instance_id) {
  const auto host = find_host(instance_id);
  if (!host) return std::nullopt;
  GdkWindow* native = gtk_widget_get_window(host->container);
  if (native == nullptr) return std::nullopt;
  // Returns the XID of the area under the strip; open_view uses it as the parent of the plug-in's
  // view.
  return static_cast<std::uint64_t>(gdk_x11_window_get_xid(native));
}

std::optional<PluginHeaderShown> plugin_header_shown(std::string_view instance_id) {
  const auto host = find_host(instance_id);
  if (!host) return std::nullopt;
  // GTK may return null for the text; that reads back as an empty string.
  const auto text = [](const gchar* value) { return std::string(value != nullptr ? value : ""); };
  return PluginHeaderShown{text(gtk_label_get_text(GTK_LABEL(host->label))),
                           text(gtk_button_get_label(GTK_BUTTON(host->learn))),
                           text(gtk_button_get_label(GTK_BUTTON(host->clear))),
                           gtk_widget_get_sensitive(host->clear) == TRUE, host->scale};
}

}  // namespace korvanel::infra::plugin
