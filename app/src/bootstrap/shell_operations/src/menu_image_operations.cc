/*
 * Implements the image and menu resource operations. Images are decoded or built into packed RGBA
 * buffers, and menus into trees of MenuResource records. Both are stored in the shared resources_
 * table and addressed by a numeric rid. A menu lists its children by rid, so an item can sit under
 * several parents, and removing a child from a menu leaves it in the table. popup turns a tree
 * into GTK widgets on demand and reports clicks through host_.emit as shell:menu-item events
 * carrying the item's id. Replies are JSON text, and an unknown operation fails with empty text.
 */
#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

#include "korvanel/interface/menu/menu_model.h"
#include "korvanel/bootstrap/shell_operations.h"
#include "operation_args.h"
#include "resources.h"

namespace korvanel::bootstrap {
namespace {

// Every element must be an integer of unsigned kind no greater than 255; any other element, such
// as -1, 1.5 or 256, fails the whole call. [255,0,10] gives three bytes.
daw::Result<std::vector<std::uint8_t>> byte_array(const ops::Args& args, std::string_view key) {
  const daw::json::Value* value = args.find(key);
  if (value == nullptr || !value->is_array()) return args.fail(key, "expected an array of bytes");
  std::vector<std::uint8_t> out;
  out.reserve(value->size());
  for (const daw::json::Value& item : value->items()) {
    if (!item.is_integer() || item.kind() != daw::json::Kind::unsigned_integer ||
        item.as_unsigned() > 255) {
      return args.fail(key, "expected an array of bytes");
    }
    out.push_back(static_cast<std::uint8_t>(item.as_unsigned()));
  }
  return out;
}

// gdk_pixbuf_add_alpha returns a new four-channel copy; with FALSE, no colour is made transparent.
// Rows are then copied at width*4 bytes each, which drops any rowstride padding: a 3-pixel row
// with stride 16 contributes 12 bytes. The caller keeps and releases its own reference to the
// input.
daw::Result<ImageResource> image_from_pixbuf(GdkPixbuf* pixbuf) {
  if (pixbuf == nullptr) return daw::fail("the image could not be decoded");
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  ImageResource image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.reserve(std::size_t{image.width} * image.height * 4);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    const guint8* line = pixels + static_cast<std::ptrdiff_t>(row) * stride;
    image.rgba.insert(image.rgba.end(), line, line + std::size_t{image.width} * 4);
  }
  g_object_unref(rgba);
  return image;
}

// Handle sent back for a menu item, e.g. [7,"Check"]; the menu operations that take an item read
// its rid from the first element.
std::string handle(std::uint32_t rid, const MenuResource& menu) {
  return "[" + std::to_string(rid) + "," + ops::quoted(menu.kind) + "]";
}

// Data bound to one popup entry's activate handler: a copy of the emit callback and the item's id.
// It is freed by the destroy notify given to g_signal_connect_data.
struct PopupItem {
  std::function<void(std::string_view, std::string_view)> emit;
  std::string id;
};

}  // namespace

// new, from_bytes and from_path store a new image and reply with its rid as text. size and rgba
// read an existing image.
OperationResult ShellOperations::image_operation(std::string_view name,
                                                 const daw::json::Value& raw) {
  const std::string operation(name);
  const ops::Args args(operation, raw);
  if (name == "new") {
    auto rgba = byte_array(args, "rgba");
    if (!rgba) return daw::fail(std::move(rgba).error());
    const std::optional<double> width = args.number("width");
    const std::optional<double> height = args.number("height");
    // Sizes must be numbers from 0 to 65535. The casts truncate fractions, so 2.9 by 3 is treated
    // as 2 by 3 and needs exactly 24 bytes.
    if (!width || *width < 0 || *width > 65535) return args.fail("width", "expected a size");
    if (!height || *height < 0 || *height > 65535) return args.fail("height", "expected a size");
    const auto w = static_cast<std::uint32_t>(*width);
    const auto h = static_cast<std::uint32_t>(*height);
    if (rgba->size() != std::size_t{w} * h * 4) {
      return args.fail("rgba", "expected width * height * 4 bytes");
    }
    return std::to_string(resources_->add(ImageResource{w, h, std::move(*rgba)}));
  }
  // from_bytes writes the whole buffer to a pixbuf loader in one call, and the loader detects the
  // format.
  if (name == "from_bytes" || name == "from_path") {
    GdkPixbuf* pixbuf = nullptr;
    GError* error = nullptr;
    if (name == "from_path") {
      auto path = args.string("path");
      if (!path) return daw::fail(std::move(path).error());
      pixbuf = gdk_pixbuf_new_from_file(path->c_str(), &error);
    } else {
      auto bytes = byte_array(args, "bytes");
      if (!bytes) return daw::fail(std::move(bytes).error());
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      if (gdk_pixbuf_loader_write(loader, bytes->data(), bytes->size(), &error) != FALSE &&
          gdk_pixbuf_loader_close(loader, &error) != FALSE) {
        // The loader owns the pixbuf it returns, so an extra reference keeps it alive after the
        // loader is released. Both branches end up holding one reference, which is dropped after
        // conversion.
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) g_object_ref(pixbuf);
      } else {
        // After a failed write the loader is still closed, ignoring further errors, before it is
        // released; error keeps the first failure.
        gdk_pixbuf_loader_close(loader, nullptr);
      }
      g_object_unref(loader);
    }
    if (pixbuf == nullptr) {
      // The GError message is preferred. A loader that succeeds but produces no pixbuf gets the
      // generic text.
      std::string text = error != nullptr ? error->message : "the image could not be decoded";
      g_clear_error(&error);
      return daw::fail(std::move(text));
    }
    auto image = image_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    if (!image) return daw::fail(std::move(image).error());
    return std::to_string(resources_->add(std::move(*image)));
  }
  // Every remaining name needs the rid of an existing image. A missing or unknown rid fails here
  // before the name is checked, so an unknown operation with a bad rid reports the rid.
  const std::optional<double> rid = args.number("rid");
  ImageResource* image = rid ? resources_->find<ImageResource>(*rid) : nullptr;
  if (image == nullptr) return args.fail("rid", "no image of this id");
  if (name == "size") return ops::size(image->width, image->height);
  // Replies with the bytes as a JSON array, such as [255,0,0,255]. The reserve allows up to three
  // digits and a comma per byte.
  if (name == "rgba") {
    std::string out = "[";
    out.reserve(image->rgba.size() * 4 + 2);
    for (std::size_t i = 0; i < image->rgba.size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string(image->rgba[i]);
    }
    return out + "]";
  }
  return daw::fail(std::string());
}

// Every reply is JSON text. Items reach the page as [rid,kind] handles, except from new and
// create_default, which return [rid,id].
OperationResult ShellOperations::menu_operation(std::string_view name,
                                                const daw::json::Value& raw) {
  const std::string operation(name);
  const ops::Args args(operation, raw);

  // A page-built item from its options; nested items become its children.
  std::function<std::uint32_t(std::string, const daw::json::Value*)> create =
      [&](std::string kind, const daw::json::Value* options) {
        // create recurses depth-first, so each child is stored first and the parent's children
        // vector holds real rids when the parent is added. A nested item without a kind string
        // becomes a "MenuItem". Any missing or non-string text field is left empty.
        MenuResource menu;
        menu.kind = std::move(kind);
        if (options != nullptr && options->is_object()) {
          const auto text_of = [&](std::string_view key) -> std::string {
            const daw::json::Value* v = options->find(key);
            return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
          };
          menu.id = text_of("id");
          menu.text = text_of("text");
          menu.accelerator = text_of("accelerator");
          if (const auto* v = options->find("enabled"); v && v->is_bool()) {
            menu.enabled = v->as_bool();
          }
          if (const auto* v = options->find("checked"); v && v->is_bool()) {
            menu.checked = v->as_bool();
          }
          if (const auto* v = options->find("item");
              v && v->is_string() && v->as_string() == "Separator") {
            menu.separator = true;
          }
          if (const auto* items = options->find("items"); items && items->is_array()) {
            for (const daw::json::Value& item : items->items()) {
              const daw::json::Value* k = item.is_object() ? item.find("kind") : nullptr;
              std::string child_kind = k != nullptr && k->is_string() ? std::string(k->as_string())
                                                                      : std::string("MenuItem");
              menu.children.push_back(create(std::move(child_kind), &item));
            }
          }
        }
        // An item without an id gets "kvl-menu-" followed by the shared counter, which is then
        // advanced.
        if (menu.id.empty()) menu.id = "kvl-menu-" + std::to_string(resources_->next_menu_id++);
        return resources_->add(std::move(menu));
      };

  // create_default ignores options and makes an empty item of the given kind, "Menu" by default.
  if (name == "new" || name == "create_default") {
    const std::string kind = args.optional_string("kind").value_or("Menu");
    const std::uint32_t rid = create(kind, name == "new" ? args.find("options") : nullptr);
    return "[" + std::to_string(rid) + "," + ops::quoted(resources_->find<MenuResource>(rid)->id) +
           "]";
  }

  // All other operations act on an existing menu named by rid.
  const std::optional<double> rid = args.number("rid");
  MenuResource* menu = rid ? resources_->find<MenuResource>(*rid) : nullptr;
  if (menu == nullptr) return args.fail("rid", "no menu of this id");

  // A reference is a handle array whose first element is a rid, so [7,"MenuItem"] gives 7. Any
  // other shape, or a rid that names no menu, gives nullopt.
  const auto item_rid = [&](const daw::json::Value& item) -> std::optional<std::uint32_t> {
    const daw::json::Value* r = item.is_array() && item.size() > 0 ? &item.items()[0] : nullptr;
    if (r == nullptr || !r->is_number()) return std::nullopt;
    if (resources_->find<MenuResource>(r->to_double()) == nullptr) return std::nullopt;
    return static_cast<std::uint32_t>(r->to_double());
  };

  // Every handle is checked before anything is inserted, so one bad handle leaves the menu
  // unchanged. The insert position is truncated and clamped: position 10 on three children
  // appends.
  if (name == "append" || name == "prepend" || name == "insert") {
    const daw::json::Value* items = args.find("items");
    if (items == nullptr || !items->is_array()) return args.fail("items", "expected items");
    std::vector<std::uint32_t> added;
    for (const daw::json::Value& item : items->items()) {
      const std::optional<std::uint32_t> child = item_rid(item);
      if (!child) return args.fail("items", "no menu item of this id");
      added.push_back(*child);
    }
    std::size_t at = name == "prepend" ? 0 : menu->children.size();
    if (name == "insert") {
      const std::optional<double> position = args.number("position");
      if (!position || *position < 0) return args.fail("position", "expected a position");
      at = std::min(menu->children.size(), static_cast<std::size_t>(*position));
    }
    // The find above may have moved nothing: the table is a map, references stay valid.
    menu->children.insert(menu->children.begin() + static_cast<std::ptrdiff_t>(at), added.begin(),
                          added.end());
    return std::string("null");
  }
  if (name == "remove") {
    const daw::json::Value* item = args.find("item");
    const std::optional<std::uint32_t> child = item != nullptr ? item_rid(*item) : std::nullopt;
    if (!child) return args.fail("item", "no menu item of this id");
    // std::erase removes every occurrence of the child, not only the first.
    std::erase(menu->children, *child);
    return std::string("null");
  }
  // A position past the end changes nothing and replies null. Otherwise the reply is the handle of
  // the child that was taken out.
  if (name == "remove_at") {
    const std::optional<double> position = args.number("position");
    if (!position || *position < 0) return args.fail("position", "expected a position");
    const auto at = static_cast<std::size_t>(*position);
    if (at >= menu->children.size()) return std::string("null");
    const std::uint32_t child = menu->children[at];
    menu->children.erase(menu->children.begin() + static_cast<std::ptrdiff_t>(at));
    const MenuResource* removed = resources_->find<MenuResource>(child);
    return removed == nullptr ? std::string("null") : handle(child, *removed);
  }
  // Children whose rid no longer resolves are left out of the list.
  if (name == "items") {
    std::string out = "[";
    bool first = true;
    for (std::uint32_t child : menu->children) {
      const MenuResource* item = resources_->find<MenuResource>(child);
      if (item == nullptr) continue;
      if (!first) out += ',';
      first = false;
      out += handle(child, *item);
    }
    return out + "]";
  }
  // Breadth-first search over the descendants, not the menu itself. The first item in level order
  // with a matching id wins.
  if (name == "get") {
    auto id = args.string("id");
    if (!id) return daw::fail(std::move(id).error());
    std::vector<std::uint32_t> queue = menu->children;
    for (std::size_t i = 0; i < queue.size(); ++i) {
      const MenuResource* item = resources_->find<MenuResource>(queue[i]);
      if (item == nullptr) continue;
      if (item->id == *id) return handle(queue[i], *item);
      queue.insert(queue.end(), item->children.begin(), item->children.end());
    }
    return std::string("null");
  }
  if (name == "text") return ops::quoted(menu->text);
  if (name == "is_enabled") return ops::boolean(menu->enabled);
  if (name == "is_checked") return ops::boolean(menu->checked);
  if (name == "set_text") {
    auto text = args.string("text");
    if (!text) return daw::fail(std::move(text).error());
    menu->text = std::move(*text);
    return std::string("null");
  }
  if (name == "set_enabled" || name == "set_checked") {
    // The value is read from the key that matches the operation, "enabled" or "checked".
    const daw::json::Value* flag = args.find(name == "set_enabled" ? "enabled" : "checked");
    if (flag == nullptr || !flag->is_bool()) return args.fail("value", "expected a boolean");
    (name == "set_enabled" ? menu->enabled : menu->checked) = flag->as_bool();
    return std::string("null");
  }
  if (name == "set_accelerator") {
    menu->accelerator = args.optional_string("accelerator").value_or("");
    return std::string("null");
  }
  // Only the rid of an existing image sets the icon; anything else clears it to 0.
  if (name == "set_icon") {
    const std::optional<double> icon = args.number("icon");
    menu->icon = icon && resources_->find<ImageResource>(*icon) != nullptr
                     ? static_cast<std::uint32_t>(*icon)
                     : 0;
    return std::string("null");
  }
  // The program's own native menu bar stays the application menu; these change nothing here.
  if (name == "set_as_app_menu" || name == "set_as_window_menu" ||
      name == "set_as_help_menu_for_nsapp" || name == "set_as_windows_menu_for_nsapp") {
    return std::string("null");
  }
  // Builds a new GTK widget tree on every call from the current records. Items with children get a
  // submenu and no activate handler, and separators get no handler either. Check entries only show
  // the stored state; toggling them does not write back to the record.
  if (name == "popup") {
    if (host_.window == nullptr) return daw::fail("window not found");
    std::function<GtkWidget*(const MenuResource&)> build = [&](const MenuResource& node) {
      GtkWidget* shell = gtk_menu_new();
      for (std::uint32_t child : node.children) {
        const MenuResource* item = resources_->find<MenuResource>(child);
        if (item == nullptr) continue;
        GtkWidget* entry = nullptr;
        if (item->separator) {
          entry = gtk_separator_menu_item_new();
        } else if (item->kind == "Check") {
          entry = gtk_check_menu_item_new_with_label(item->text.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item->checked);
        } else {
          entry = gtk_menu_item_new_with_label(item->text.c_str());
        }
        gtk_widget_set_sensitive(entry, item->enabled ? TRUE : FALSE);
        if (!item->children.empty()) {
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), build(*item));
        } else if (!item->separator) {
          // The destroy notify frees the PopupItem when the handler is disconnected, which happens
          // when the entry is destroyed along with the menu.
          g_signal_connect_data(
              entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                auto* popup = static_cast<PopupItem*>(data);
                if (popup->emit) popup->emit("shell:menu-item", ops::quoted(popup->id));
              }),
              new PopupItem{host_.emit, item->id},
              [](gpointer data, GClosure*) { delete static_cast<PopupItem*>(data); },
              GConnectFlags{});
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), entry);
      }
      return shell;
    };
    GtkWidget* popup = build(*menu);
    gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(host_.window), nullptr);
    // Destroying the top menu also destroys its entries and submenus, which releases every
    // PopupItem.
    g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                       // Destroyed once the chosen item's signal has run.
                       g_idle_add(
                           +[](gpointer widget) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(widget));
                             return G_SOURCE_REMOVE;
                           },
                           shell);
                     }),
                     nullptr);
    gtk_widget_show_all(popup);
    const daw::json::Value* at = args.find("at");
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(host_.window));
    // at holds window coordinates, and the menu's top-left corner goes to a 1x1 rectangle there. A
    // missing x or y counts as 0, so {"x":40} opens at (40,0). Without at, or when the window has
    // no GdkWindow, the menu opens at the pointer.
    if (at != nullptr && at->is_object() && gdk != nullptr) {
      const daw::json::Value* x = at->find("x");
      const daw::json::Value* y = at->find("y");
      GdkRectangle point{x && x->is_number() ? static_cast<int>(x->to_double()) : 0,
                         y && y->is_number() ? static_cast<int>(y->to_double()) : 0, 1, 1};
      gtk_menu_popup_at_rect(GTK_MENU(popup), gdk, &point, GDK_GRAVITY_NORTH_WEST,
                             GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
      gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
    }
    return std::string("null");
  }
  return daw::fail(std::string());
}

}  // namespace korvanel::bootstrap
