#include "korvanel/interface/file_commands/reveal.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "korvanel/interface/file_commands/file_listing.h"

namespace korvanel::interface::file_commands {
namespace {

constexpr int kShowItemsTimeoutMs = 5000;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// g_filename_to_uri escapes the path's bytes. When it fails it returns null, and this gives an
// empty string.
std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  return text;
}

std::string error_text(GError* error, std::string_view fallback) {
  return error != nullptr ? std::string(error->message) : std::string(fallback);
}

// A connection of its own for each call: revealing is rare, and the bus address is read
// from the environment each time.
daw::Status dbus_show_items(const std::string& uri) {
  // Each GError is handed to `error` right after the call that may set it, and `raw` is reset to
  // null before the next call, as GLib requires a null GError* on entry.
  GError* raw = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorHandle error(raw);
  if (address == nullptr) return daw::fail(error_text(raw, "no session bus"));
  raw = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  g_free(address);
  error.reset(raw);
  if (!bus) return daw::fail(error_text(raw, "no session bus"));
  const gchar* uris[] = {uri.c_str(), nullptr};
  raw = nullptr;
  // "(^ass)" packs the null-terminated uris array as a string array and then an empty string as
  // the second argument.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), std::string(kFileManagerBusName).c_str(),
      std::string(kFileManagerObjectPath).c_str(), std::string(kFileManagerInterface).c_str(),
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kShowItemsTimeoutMs, nullptr, &raw);
  error.reset(raw);
  // The connection is closed whether or not the call succeeded; the reply is checked only after
  // that.
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (reply == nullptr) return daw::fail(error_text(raw, "ShowItems failed"));
  g_variant_unref(reply);
  return {};
}

daw::Status gio_open_default(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
  ErrorHandle error(raw);
  return daw::fail(error_text(raw, "no default handler for " + uri));
}

}  // namespace

daw::Result<RevealUris> reveal_uris(std::string_view path) {
  if (auto absolute = require_absolute(path); !absolute) return daw::fail(absolute.error());
  // Trailing slashes are trimmed so that a folder reveals itself inside its parent: "/music/a/"
  // gives item "/music/a" and folder "/music". A lone "/" is kept.
  std::string item(path);
  while (item.size() > 1 && item.back() == '/')
    item.pop_back();
  const std::string folder = std::filesystem::path(item).parent_path().native();
  return RevealUris{file_uri(item), file_uri(folder.empty() ? "/" : folder)};
}

const RevealBackend& desktop_reveal_backend() {
  static const RevealBackend backend{&dbus_show_items, &gio_open_default};
  return backend;
}

daw::Status reveal_path(std::string_view path, const RevealBackend& backend) {
  auto uris = reveal_uris(path);
  if (!uris) return daw::fail(uris.error());
  // The ShowItems error is dropped; only a failure of the fallback reaches the caller.
  if (backend.show_items(uris->item)) return {};
  return backend.open_default(uris->folder);
}

daw::Status reveal_in_finder_body(std::string path) {
  return reveal_path(path, desktop_reveal_backend());
}

}  // namespace korvanel::interface::file_commands
