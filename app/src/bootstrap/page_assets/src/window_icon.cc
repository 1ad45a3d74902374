#include <cstddef>

#include "korvanel/bootstrap/app_context.h"

namespace korvanel::bootstrap {
namespace {

// A rounded dark square with three rising bars: small enough to draw at build time, so the
// icon is static data like the rest of the context.
constexpr WindowIcon draw_icon() {
  WindowIcon icon{};
  constexpr int n = kWindowIconSize;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const std::size_t at = static_cast<std::size_t>((y * n + x) * 4);
      const int dx = x < 4 ? 4 - x : (x > n - 5 ? x - (n - 5) : 0);
      const int dy = y < 4 ? 4 - y : (y > n - 5 ? y - (n - 5) : 0);
      const bool inside = dx * dx + dy * dy <= 16;
      if (!inside) continue;
      std::uint8_t r = 0x1e, g = 0x22, b = 0x2c;
      const int bar = (x - 7) / 6;
      const bool in_bar = x >= 7 && x < 25 && (x - 7) % 6 < 4 && y >= 24 - bar * 6 && y < 26;
      if (in_bar) {
        r = 0x4f;
        g = 0xc3;
        b = 0xf7;
      }
      icon[at] = r;
      icon[at + 1] = g;
      icon[at + 2] = b;
      icon[at + 3] = 0xff;
    }
  }
  return icon;
}

constexpr WindowIcon kIcon = draw_icon();

}  // namespace

const WindowIcon& default_window_icon() {
  return kIcon;
}

}  // namespace korvanel::bootstrap
