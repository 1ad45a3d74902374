#pragma once

// Helpers for tests on a live X display (run under Xvfb): pumping the GTK loop, X11
// geometry, running the desktop tools (xdotool, import) while the loop keeps running.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace korvanel::testing {

// Runs the main loop until `done` holds or `timeout` passes; the answer is `done()`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

// A shell command's standard output, the loop running meanwhile (a click needs it).
inline std::string run_tool(const std::string& command) {
  auto result = std::async(std::launch::async, [command] {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
  });
  pump_until([&] {
    return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }, std::chrono::seconds(30));
  return result.get();
}

struct RootRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(const RootRect& inner) const {
    return inner.x >= x && inner.y >= y && inner.x + inner.width <= x + width &&
           inner.y + inner.height <= y + height;
  }
};

inline Display* gdk_display_x11() {
  return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// An X window's place on the screen.
inline RootRect root_rect(std::uint64_t xid) {
  Display* display = gdk_display_x11();
  XSync(display, False);
  Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(display, static_cast<Window>(xid), &root, &x, &y, &width, &height, &border,
                    &depth)) {
    return {};
  }
  Window child = 0;
  int rx = 0, ry = 0;
  XTranslateCoordinates(display, static_cast<Window>(xid), root, 0, 0, &rx, &ry, &child);
  return {rx, ry, static_cast<int>(width), static_cast<int>(height)};
}

inline std::uint64_t window_xid(GtkWidget* window) {
  return gdk_x11_window_get_xid(gtk_widget_get_window(window));
}

// The screen's colour at a point, "#RRGGBB", from a screenshot of the root window.
inline std::string screen_colour(int x, int y) {
  const std::string out = run_tool("import -window root -crop 1x1+" + std::to_string(x) + "+" +
                                   std::to_string(y) + " +repage -depth 8 txt:-");
  const auto hash = out.find(" #");
  return hash == std::string::npos ? out : out.substr(hash + 1, 7);
}

inline void click_at(int x, int y) {
  run_tool("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
           " click 1");
}

}  // namespace korvanel::testing
