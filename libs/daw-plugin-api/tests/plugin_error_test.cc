// The text form of a plug-in error inside error texts: each kind's name, and the message
// quoted with quotes, backslashes and control characters escaped.

#include "daw/plugin_api/plugin_error.h"
#include "daw/plugin_api/plugin_error_text.h"

#include <gtest/gtest.h>

#include <string>

namespace daw::plugin {
namespace {

// Reading mode is not involved here; each name is checked inside the full debug text.
TEST(PluginErrorText, KindNamesInTheirOrder) {
  const char* names[] = {"NotFound",
                         "Unsupported",
                         "InvalidIdentifier",
                         "ScanFailed",
                         "FactoryFailed",
                         "ClassIdMismatch",
                         "InstantiateFailed",
                         "ActivateFailed",
                         "DeactivateFailed",
                         "StateFailed",
                         "ViewFailed",
                         "DestroyFailed",
                         "Io",
                         "Other"};
  // Casts 0 through 13 to the enum, so the kinds must be numbered from zero in this order, or the
  // names will not match.
  for (std::uint8_t kind = 0; kind < std::size(names); ++kind) {
    // The error is built from the message first, then the kind.
    EXPECT_EQ(plugin_error_debug_text({"m", static_cast<PluginErrorKind>(kind)}),
              std::string("PluginError { kind: ") + names[kind] + ", message: \"m\" }");
  }
}

TEST(PluginErrorText, MessagesAreQuotedWithEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(PluginError { kind: Io, message: "" })"},
      {R"(no "offline" mode)", R"(PluginError { kind: Io, message: "no \"offline\" mode" })"},
      {R"(C:\plug\x.vst3)", R"(PluginError { kind: Io, message: "C:\\plug\\x.vst3" })"},
      {"line\nnext\r\tend", R"(PluginError { kind: Io, message: "line\nnext\r\tend" })"},
      {std::string("nul\0bell\a", 9) + "esc\x1b" + "del\x7f",
       R"(PluginError { kind: Io, message: "nul\0bell\u{7}esc\u{1b}del\u{7f}" })"},
      {"caf\xc3\xa9", "PluginError { kind: Io, message: \"caf\xc3\xa9\" }"},
  };
  // Every case uses kind Io, so only the message part differs.
  for (const auto& [message, text] : cases) {
    EXPECT_EQ(plugin_error_debug_text({message, PluginErrorKind::Io}), text);
  }
}

}  // namespace
}  // namespace daw::plugin
