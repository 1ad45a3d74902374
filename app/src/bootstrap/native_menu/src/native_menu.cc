/*
 * Renders menu models as GTK menu bars for the main window and turns activations into page events,
 * Quit, or window and editing actions. install_native_menu checks the host, makes one
 * GtkMenuRenderer that keeps weak pointers to the window, layout and view, gives a MenuState a
 * callback that renders through it, and builds the first menu. Each render builds a whole bar with
 * a fresh accelerator group, places it at the top of the layout, and then drops the previous bar
 * and group. Item data is allocated per item and freed by its signal's destroy notify; predefined
 * items act on the host, all others go through handle_menu_event.
 */
#include "korvanel/bootstrap/native_menu.h"

#include <utility>
#include <vector>

#include "korvanel/interface/menu/menu_model.h"
#include "korvanel/interface/menu/menu_state.h"

namespace korvanel::bootstrap {
namespace {

// Depth-first search that stops at the first web view it finds; only the child list is freed, not
// the widgets it names.
bool holds_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return true;
  if (!GTK_IS_CONTAINER(widget)) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  bool found = false;
  for (GList* child = children; child != nullptr && !found; child = child->next) {
    found = holds_web_view(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

// Builds bars from models and keeps the one installed. Lives as long as the program.
class GtkMenuRenderer {
 public:
  GtkMenuRenderer(interface::dispatch::AppHandle& app, const NativeMenuHost& host)
      : app_(app), host_(host) {
    // These weak pointers set the fields to null when the widgets are finalized, so render and act
    // can see that the main window is gone instead of touching freed objects.
    g_object_add_weak_pointer(G_OBJECT(host_.window), reinterpret_cast<gpointer*>(&host_.window));
    g_object_add_weak_pointer(G_OBJECT(host_.layout), reinterpret_cast<gpointer*>(&host_.layout));
    g_object_add_weak_pointer(G_OBJECT(host_.view), reinterpret_cast<gpointer*>(&host_.view));
  }

  ~GtkMenuRenderer() {
    // If the layout is already gone, the bar went with it as its child, so it is destroyed here
    // only while the layout still exists.
    if (bar_ != nullptr && host_.layout != nullptr) gtk_widget_destroy(bar_);
    if (accels_ != nullptr) {
      if (host_.window != nullptr) gtk_window_remove_accel_group(host_.window, accels_);
      g_object_unref(accels_);
    }
    // Each weak pointer is removed before its field dies, or GObject would later write null into
    // freed memory; forget skips fields that are already null.
    forget(reinterpret_cast<GObject*>(host_.window), reinterpret_cast<gpointer*>(&host_.window));
    forget(reinterpret_cast<GObject*>(host_.layout), reinterpret_cast<gpointer*>(&host_.layout));
    forget(reinterpret_cast<GObject*>(host_.view), reinterpret_cast<gpointer*>(&host_.view));
  }
  GtkMenuRenderer(const GtkMenuRenderer&) = delete;
  GtkMenuRenderer& operator=(const GtkMenuRenderer&) = delete;

  daw::Status render(const interface::menu::MenuBarModel& model) {
    if (host_.window == nullptr || host_.layout == nullptr) {
      return daw::fail("native menu: the main window is gone");
    }
    // Each render gets its own group, so the old bar's accelerators can be removed from the window
    // as one unit.
    GtkAccelGroup* accels = gtk_accel_group_new();
    GtkWidget* bar = gtk_menu_bar_new();
    gtk_widget_set_name(bar, "korvanel-menu-bar");
    for (const interface::menu::MenuEntry& menu : model.menus) {
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_entry(menu, accels));
    }
    // The new bar stands before the old one goes.
    gtk_box_pack_start(host_.layout, bar, FALSE, FALSE, 0);
    // pack_start puts the new bar after the children already packed, including the old bar, so it
    // is moved to position 0 above the old bar and the web view.
    gtk_box_reorder_child(host_.layout, bar, 0);
    gtk_window_add_accel_group(host_.window, accels);
    gtk_widget_show_all(bar);
    // The window is known to exist here (checked at the top), so removing the old group from it is
    // valid.
    if (bar_ != nullptr) gtk_widget_destroy(bar_);
    if (accels_ != nullptr) {
      gtk_window_remove_accel_group(host_.window, accels_);
      g_object_unref(accels_);
    }
    bar_ = bar;
    accels_ = accels;
    return {};
  }

 private:
  // The signal connection owns this: destroy runs when the handler's closure is finalized, so each
  // item's copy of its id lives as long as its handler.
  struct ItemData {
    GtkMenuRenderer* owner;
    std::string id;
    static void destroy(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }
  };
  // Freed by the lambda that build_entry passes as the destroy notify.
  struct StandardData {
    GtkMenuRenderer* owner;
    interface::menu::PredefinedItem which;
  };

  static void forget(GObject* object, gpointer* slot) {
    if (object != nullptr) g_object_remove_weak_pointer(object, slot);
  }

  // An accelerator that converts to empty text or parses to key 0 is dropped, and the item simply
  // has no shortcut.
  static void add_accelerator(GtkWidget* item, std::string_view accelerator,
                              GtkAccelGroup* accels) {
    const std::string text = interface::menu::gtk_accelerator_text(accelerator);
    if (text.empty()) return;
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(text.c_str(), &key, &modifiers);
    if (key == 0) return;
    gtk_widget_add_accelerator(item, "activate", accels, key, modifiers, GTK_ACCEL_VISIBLE);
  }

  // Recursive: submenus and their items share the one accelerator group of the bar being built.
  GtkWidget* build_entry(const interface::menu::MenuEntry& entry, GtkAccelGroup* accels) {
    switch (entry.kind) {
      case interface::menu::MenuEntry::Kind::separator:
        return gtk_separator_menu_item_new();
      case interface::menu::MenuEntry::Kind::submenu: {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), accels);
        for (const interface::menu::MenuEntry& child : entry.entries) {
          gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_entry(child, accels));
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
        return item;
      }
      case interface::menu::MenuEntry::Kind::item: {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
        // The widget is named after the entry id, and the id is also copied into the handler data
        // that on_item reads.
        gtk_widget_set_name(item, entry.id.c_str());
        gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
        add_accelerator(item, entry.accelerator, accels);
        g_signal_connect_data(item, "activate", G_CALLBACK(&GtkMenuRenderer::on_item),
                              new ItemData{this, entry.id}, &ItemData::destroy, GConnectFlags{});
        return item;
      }
      case interface::menu::MenuEntry::Kind::predefined: {
        const interface::menu::PredefinedLook look = interface::menu::predefined_look(entry.predefined);
        GtkWidget* item = gtk_menu_item_new_with_mnemonic(interface::menu::gtk_mnemonic_label(look.label).c_str());
        add_accelerator(item, look.accelerator, accels);
        auto* data = new StandardData{this, entry.predefined};
        g_signal_connect_data(
            item, "activate", G_CALLBACK(&GtkMenuRenderer::on_standard), data,
            [](gpointer raw, GClosure*) { delete static_cast<StandardData*>(raw); },
            GConnectFlags{});
        return item;
      }
    }
    // Reached only for a kind outside the enum; it yields a harmless separator.
    return gtk_separator_menu_item_new();
  }

  // Static trampoline for GTK; the renderer is reached through the owner pointer stored in the
  // handler data.
  static void on_item(GtkMenuItem*, gpointer raw) {
    auto* data = static_cast<ItemData*>(raw);
    handle_menu_event(data->owner->app_, data->id);
  }

  static void on_standard(GtkMenuItem*, gpointer raw) {
    auto* data = static_cast<StandardData*>(raw);
    data->owner->act(data->which);
  }

  // Does nothing once the main window is gone; cut, copy and paste also need the web view.
  void act(interface::menu::PredefinedItem which) {
    GtkWindow* window = host_.window;
    if (window == nullptr) return;
    switch (which) {
      case interface::menu::PredefinedItem::cut:
      case interface::menu::PredefinedItem::copy:
      case interface::menu::PredefinedItem::paste: {
        if (host_.view == nullptr) return;
        const char* command = which == interface::menu::PredefinedItem::cut    ? WEBKIT_EDITING_COMMAND_CUT
                              : which == interface::menu::PredefinedItem::copy ? WEBKIT_EDITING_COMMAND_COPY
                                                              : WEBKIT_EDITING_COMMAND_PASTE;
        webkit_web_view_execute_editing_command(host_.view, command);
        return;
      }
      case interface::menu::PredefinedItem::fullscreen: {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        // Toggles on the GDK window's real state; a window without a GdkWindow yet counts as not
        // fullscreen and is made fullscreen.
        const bool full =
            gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        if (full) {
          gtk_window_unfullscreen(window);
        } else {
          gtk_window_fullscreen(window);
        }
        return;
      }
      case interface::menu::PredefinedItem::minimize:
        gtk_window_iconify(window);
        return;
      case interface::menu::PredefinedItem::maximize:
        if (gtk_window_is_maximized(window)) {
          gtk_window_unmaximize(window);
        } else {
          gtk_window_maximize(window);
        }
        return;
      case interface::menu::PredefinedItem::close_window:
        gtk_window_close(window);
        return;
    }
  }

  interface::dispatch::AppHandle& app_;
  NativeMenuHost host_;
  GtkWidget* bar_ = nullptr;
  GtkAccelGroup* accels_ = nullptr;
};

}  // namespace

// References are taken and the list is freed before any close, so each window stays valid while
// gtk_window_close runs, even if closing destroys it.
void close_web_view_windows() {
  GList* windows = gtk_window_list_toplevels();
  std::vector<GtkWindow*> targets;
  for (GList* node = windows; node != nullptr; node = node->next) {
    auto* window = GTK_WINDOW(node->data);
    if (holds_web_view(GTK_WIDGET(window))) {
      g_object_ref(window);
      targets.push_back(window);
    }
  }
  g_list_free(windows);
  for (GtkWindow* window : targets) {
    gtk_window_close(window);
    g_object_unref(window);
  }
}

// The result of emit is ignored; an id mapped to none does nothing.
void handle_menu_event(interface::dispatch::AppHandle& app, std::string_view id) {
  const interface::menu::MenuAction action = interface::menu::menu_action_for(id);
  switch (action.kind) {
    case interface::menu::MenuAction::Kind::emit:
      (void)app.emit(action.event, action.payload_json);
      return;
    case interface::menu::MenuAction::Kind::quit:
      close_web_view_windows();
      return;
    case interface::menu::MenuAction::Kind::none:
      return;
  }
}

daw::Status install_native_menu(interface::dispatch::AppHandle& app,
                                interface::dispatch::StateRegistry& registry,
                                std::shared_ptr<platform::MainThreadDispatcher> main_thread,
                                const NativeMenuHost& host, std::string app_name) {
  // The view is required too, because the renderer's constructor registers a weak pointer on each
  // of the three objects.
  if (host.window == nullptr || host.layout == nullptr || host.view == nullptr) {
    return daw::fail("native menu: no main window to hold the menu bar");
  }
  // The callback captures this shared pointer, so the renderer lives as long as the state keeps
  // its callback.
  auto renderer = std::make_shared<GtkMenuRenderer>(app, host);
  auto state = std::make_shared<interface::menu::MenuState>(
      std::move(app_name), std::move(main_thread),
      [renderer](const interface::menu::MenuBarModel& model) { return renderer->render(model); });
  // The state is registered before the first build, so it stays registered even when that build
  // fails.
  registry.manage(state);
  return state->build_native_menu();
}

}  // namespace korvanel::bootstrap
