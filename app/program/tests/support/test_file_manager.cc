// A stand-in desktop file manager for the tests: owns org.freedesktop.FileManager1 on the
// session bus and appends every ShowItems call to a log, one URI a line followed by
// "startup:<id>". Prints "ready" once the name is owned; runs until killed.
//   korvanel_test_file_manager <log file>

#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/></method>
  </interface>
</node>)";

std::string log_path;

// Serves both ShowItems and ShowFolders, which share the signature (as, s), so one parse fits
// both. Each call logs the method name, then each URI, then the startup line.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  GVariantIter* uris = nullptr;
  const gchar* startup = nullptr;
  // With "&s" the startup string is borrowed from parameters, so it is read only before this
  // handler returns.
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  // Opened in append mode and closed on every call, so the lines are written out before the reply
  // below lets the caller go on.
  std::ofstream log(log_path, std::ios::app);
  log << method << '\n';
  const gchar* uri = nullptr;
  while (g_variant_iter_next(uris, "&s", &uri))
    log << uri << '\n';
  log << "startup:" << startup << '\n';
  log.close();
  g_variant_iter_free(uris);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <log file>\n", argv[0]);
    return 2;
  }
  log_path = argv[1];
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  // Static so that the captureless bus-acquired lambda can reach it without a capture.
  static const GDBusInterfaceVTable vtable{&on_call, nullptr, nullptr, {}};
  // GIO runs the bus-acquired handler, which registers the object, before the name-acquired one,
  // so "ready" comes only once calls can be served.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar*, gpointer raw) {
        auto* node = static_cast<GDBusNodeInfo*>(raw);
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                          &vtable, nullptr, nullptr, nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "test file manager: the name could not be owned\n");
        std::exit(1);
      },
      info, nullptr);
  // The loop is never quit, so the process ends only when it is killed or when the name is lost.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
