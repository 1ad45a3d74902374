#pragma once

// Texts a plug-in view retirement answers with, shared by the runners that close views before
// the engine changes (the engine configuration, the window registry's own runner).

#include <string_view>

namespace korvanel::protocol {

// A close job that the GUI main thread did not answer in time.
inline constexpr std::string_view kViewDetachTimedOut =
    "plugin view detach timed out on the GUI main thread";

}  // namespace korvanel::protocol
