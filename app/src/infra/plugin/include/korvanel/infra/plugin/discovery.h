#pragma once

// Discovery: the child-side walk that lists the VST3 bundles under the scan's root folders,
// with the request it reads and the reply it writes.
//
// Request (compact JSON, keys in any order or the array of the six values in this order):
//   {"roots":[...],"maxEntries":n,"maxDepth":n,"maxBundles":n,"maxReplyBytes":n,
//    "followDirectorySymlinks":bool}
// every key required, the limits unsigned 64-bit integers.
// Reply (compact, no line end after it):
//   {"status":"success","bundles":[...]}              sorted by path, without duplicates
//   {"status":"failure","code":"discovery_entry_limit","limit":200000}
// A limit reached ends the walk; the reply is then the failure and no partial list is sent.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/enumeration.h"
#include "daw/core/json/record.h"

namespace korvanel::infra::plugin {

inline constexpr std::string_view kDiscoveryDepthLimit = "discovery_depth_limit";
inline constexpr std::string_view kDiscoveryEntryLimit = "discovery_entry_limit";
inline constexpr std::string_view kDiscoveryBundleLimit = "discovery_bundle_limit";
inline constexpr std::string_view kDiscoveryReplyBytesLimit = "discovery_reply_bytes_limit";

// Exit codes of the discovery child after a valid invocation.
inline constexpr int kDiscoveryExitOk = 0;
inline constexpr int kDiscoveryExitEncodeFailed = 70;
inline constexpr int kDiscoveryExitWriteFailed = 74;

struct DiscoveryRequestWire {
  std::vector<std::string> roots;
  std::uint64_t max_entries = 0;
  // Deepest folder level listed; the roots are level 0.
  std::uint64_t max_depth = 0;
  std::uint64_t max_bundles = 0;
  std::uint64_t max_reply_bytes = 0;
  // Links are looked at at all: a link named "*.vst3" is a bundle, a link to a folder is
  // walked (never back into a folder above it).
  bool follow_directory_symlinks = false;

  // The reader's text on failure, with its position.
  static daw::Result<DiscoveryRequestWire> from_json_text(std::string_view text);
  std::string to_json() const;

  bool operator==(const DiscoveryRequestWire&) const = default;
};

constexpr auto json_record(DiscoveryRequestWire*) {
  using daw::json::field;
  using R = DiscoveryRequestWire;
  return daw::json::record<R>(
      "DiscoveryRequestWire", field("roots", &R::roots), field("maxEntries", &R::max_entries),
      field("maxDepth", &R::max_depth), field("maxBundles", &R::max_bundles),
      field("maxReplyBytes", &R::max_reply_bytes),
      field("followDirectorySymlinks", &R::follow_directory_symlinks));
}

struct DiscoverySuccess {
  std::vector<std::string> bundles;
  bool operator==(const DiscoverySuccess&) const = default;
};

constexpr auto json_record(DiscoverySuccess*) {
  using daw::json::field;
  return daw::json::record<DiscoverySuccess>("DiscoverySuccess",
                                             field("bundles", &DiscoverySuccess::bundles));
}

struct DiscoveryFailure {
  std::string code;
  // The value of the limit that was reached.
  std::uint64_t limit = 0;
  bool operator==(const DiscoveryFailure&) const = default;
};

constexpr auto json_record(DiscoveryFailure*) {
  using daw::json::field;
  return daw::json::record<DiscoveryFailure>("DiscoveryFailure",
                                             field("code", &DiscoveryFailure::code),
                                             field("limit", &DiscoveryFailure::limit));
}

using DiscoveryReply = std::variant<DiscoverySuccess, DiscoveryFailure>;

constexpr auto json_tagged(DiscoveryReply*) {
  return daw::json::tagged<DiscoveryReply>("DiscoveryReply", "status", {"success", "failure"});
}

// The compact text; fails when a bundle path is not valid UTF-8.
daw::Result<std::string> discovery_reply_to_json(const DiscoveryReply& reply);
// The parent's reader: an object or an array led by the status, whitespace after it only.
daw::Result<DiscoveryReply> discovery_reply_from_json_bytes(std::string_view bytes);

// The walk alone, limits applied; bundle paths as the listing gave them.
DiscoveryReply walk_discovery(const DiscoveryRequestWire& request);

// The discovery child: walks, writes the reply to `out` and gives the exit code (0, 70, 74).
// A bundle whose path is not valid UTF-8 is left out of the reply with one
// "[plugin-scan-probe] " line naming it on `err`; nothing else goes to `err`.
int discover_bundles(DiscoveryRequestWire request, std::ostream& out, std::ostream& err);

}  // namespace korvanel::infra::plugin
