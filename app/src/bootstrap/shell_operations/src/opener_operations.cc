/*
 * Opens URLs with the desktop's default handler and reveals files in a file manager. Revealing
 * first asks the session bus FileManager1 service to show the items. If that call fails, or there
 * is no session bus, each item's parent folder is opened with the default handler instead. Answers
 * go through the OperationDone callback; for a reveal this can happen later, from the D-Bus reply.
 * Other names fail with a not-found error.
 */
#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "korvanel/bootstrap/shell_operations.h"
#include "operation_args.h"

namespace korvanel::bootstrap {
namespace {

// Takes ownership of error and frees it. The fallback text is used when error is null or has no
// message.
std::string error_text(GError* error, std::string_view fallback) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return text;
}

// Opens `uri` with the desktop's default handler for its scheme or type. The URI goes to
// the handler as one argument; no shell ever sees it.
daw::Status launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) == FALSE) {
    return daw::fail(error_text(error, "no application to open " + uri));
  }
  return {};
}

// A file URI for `path`, made absolute against the working folder first.
daw::Result<std::string> file_uri(const std::string& path) {
  // On failure std::filesystem::absolute returns an empty path, so g_filename_to_uri then rejects
  // it and the error names the original path.
  if (path.empty()) return daw::fail("the path is empty");
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (uri == nullptr) return daw::fail(error_text(error, "not a usable path: " + path));
  std::string out(uri);
  g_free(uri);
  return out;
}

// Owned by the pending D-Bus call through its user data until on_show_items takes it back.
struct PendingReveal {
  OperationDone done;
  std::vector<std::string> folders;  // the parents' URIs, for the fallback
};

// The unique_ptr frees the record on every path. Any failure of the call, including a missing
// service or the timeout, falls back to opening folders. The fallback stops at the first folder
// that cannot be opened and reports that error; folders already opened stay open.
void on_show_items(GObject* source, GAsyncResult* result, gpointer raw) {
  std::unique_ptr<PendingReveal> pending(static_cast<PendingReveal*>(raw));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    pending->done(std::string("null"));
    return;
  }
  g_clear_error(&error);
  // No file manager on the bus: open each parent folder instead.
  for (const std::string& folder : pending->folders) {
    if (daw::Status opened = launch_default(folder); !opened) {
      pending->done(daw::fail(opened.error()));
      return;
    }
  }
  pending->done(std::string("null"));
}

}  // namespace

void ShellOperations::opener_operation(std::string_view name, const daw::json::Value& raw,
                                       OperationDone done) {
  const std::string operation(name);
  const ops::Args args(operation, raw);
  if (name == "open_url") {
    auto url = args.string("url");
    if (!url) return done(daw::fail(std::move(url).error()));
    // Any string under "with" is refused instead of being ignored.
    if (args.optional_string("with")) {
      return done(args.fail("with", "opening with a named program is not supported"));
    }
    daw::Status opened = launch_default(*url);
    if (!opened) return done(daw::fail(opened.error()));
    return done(std::string("null"));
  }
  if (name == "reveal_item_in_dir") {
    std::vector<std::string> paths;
    // "path" takes precedence over "paths". An empty "paths" array fails below.
    if (auto one = args.optional_string("path")) {
      paths.push_back(std::move(*one));
    } else {
      auto many = args.strings("paths");
      if (!many) return done(daw::fail(std::move(many).error()));
      paths = std::move(*many);
    }
    if (paths.empty()) return done(args.fail("paths", "no path given"));
    auto pending = std::make_unique<PendingReveal>();
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    // Every path must convert to a URI, otherwise the call fails before the bus is contacted. The
    // parents' URIs are gathered as well as they can be; a parent that cannot be converted is
    // simply left out of the fallback.
    for (const std::string& path : paths) {
      auto uri = file_uri(path);
      if (!uri) {
        g_variant_builder_clear(&uris);
        return done(daw::fail(std::move(uri).error()));
      }
      g_variant_builder_add(&uris, "s", uri->c_str());
      std::error_code ignored;
      auto folder = file_uri(std::filesystem::absolute(path, ignored).parent_path().string());
      if (folder) pending->folders.push_back(std::move(*folder));
    }
    // ShowItems takes (as s): the item URIs and a startup id, which is left empty here.
    GVariant* parameters = g_variant_new("(ass)", &uris, "");
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    pending->done = std::move(done);
    if (bus == nullptr) {
      g_clear_error(&error);
      // Sinking and then releasing frees the floating parameters that will not be sent.
      g_variant_unref(g_variant_ref_sink(parameters));
      // No session bus: the fallback straight away.
      PendingReveal* raw_pending = pending.release();
      std::unique_ptr<PendingReveal> owned(raw_pending);
      for (const std::string& folder : owned->folders) {
        if (daw::Status opened = launch_default(folder); !opened) {
          return owned->done(daw::fail(opened.error()));
        }
      }
      return owned->done(std::string("null"));
    }
    // The call consumes the floating parameters and waits up to 10000 ms. Ownership of pending
    // passes to on_show_items.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &on_show_items,
                           pending.release());
    g_object_unref(bus);
    return;
  }
  done(daw::fail("Command plugin:opener|" + operation + " not found"));
}

}  // namespace korvanel::bootstrap
