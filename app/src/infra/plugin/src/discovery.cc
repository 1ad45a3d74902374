/*
 * Reads and writes discovery requests and replies as JSON, and runs the bundle walk a request
 * describes. A walk stopped by one of its limits becomes a failure reply that names the limit and
 * carries the value the request set for it. discover_bundles is the complete probe step: it walks,
 * drops bundle paths that are not valid UTF-8 and notes each one on err, encodes the reply, swaps
 * a reply larger than max_reply_bytes for a reply-size failure, writes it to out and returns an
 * exit code for the outcome.
 */
#include "korvanel/infra/plugin/discovery.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "daw/core/json/io.h"
#include "daw/core/utf8.h"
#include "daw/plugin_vst3/bundle_walk.h"

namespace korvanel::infra::plugin {

daw::Result<DiscoveryRequestWire> DiscoveryRequestWire::from_json_text(std::string_view text) {
  return daw::json::read_text<DiscoveryRequestWire>(text);
}

std::string DiscoveryRequestWire::to_json() const {
  return daw::json::to_compact(*this);
}

// Only a success reply is checked, and the first bundle path that is not valid UTF-8 fails the
// whole encoding. The message shows a repaired form of the path so the error text itself stays
// valid UTF-8.
daw::Result<std::string> discovery_reply_to_json(const DiscoveryReply& reply) {
  if (const auto* success = std::get_if<DiscoverySuccess>(&reply)) {
    for (const std::string& bundle : success->bundles) {
      if (!daw::is_valid_utf8(bundle)) {
        return daw::fail("bundle path is not valid UTF-8: " + daw::make_valid_utf8(bundle));
      }
    }
  }
  return daw::json::to_compact(reply);
}

daw::Result<DiscoveryReply> discovery_reply_from_json_bytes(std::string_view bytes) {
  return daw::json::read_text<DiscoveryReply>(bytes);
}

DiscoveryReply walk_discovery(const DiscoveryRequestWire& request) {
  daw::vst3::BundleWalkRules rules;
  rules.follow_links = request.follow_directory_symlinks;
  rules.max_entries = request.max_entries;
  rules.max_depth = request.max_depth;
  rules.max_bundles = request.max_bundles;
  daw::vst3::BundleWalk walk = daw::vst3::walk_bundle_folders(request.roots, rules);
  // Any limit throws away the bundles found so far. The failure carries the request's own limit:
  // with max_depth 8, a walk stopped by depth replies with the depth-limit text and 8.
  switch (walk.limit) {
    case daw::vst3::BundleWalkLimit::none:
      break;
    case daw::vst3::BundleWalkLimit::depth:
      return DiscoveryFailure{std::string(kDiscoveryDepthLimit), request.max_depth};
    case daw::vst3::BundleWalkLimit::entries:
      return DiscoveryFailure{std::string(kDiscoveryEntryLimit), request.max_entries};
    case daw::vst3::BundleWalkLimit::bundles:
      return DiscoveryFailure{std::string(kDiscoveryBundleLimit), request.max_bundles};
  }
  return DiscoverySuccess{std::move(walk.bundles)};
}

// The request is taken by value and only read. The exit code tells an encoding failure apart from
// a write failure.
int discover_bundles(DiscoveryRequestWire request, std::ostream& out, std::ostream& err) {
  DiscoveryReply reply = walk_discovery(request);
  // A path the reply cannot carry costs that one bundle, not the whole scan.
  if (auto* success = std::get_if<DiscoverySuccess>(&reply)) {
    std::erase_if(success->bundles, [&](const std::string& bundle) {
      if (daw::is_valid_utf8(bundle)) return false;
      err << "[plugin-scan-probe] bundle path is not valid UTF-8, left out: "
          << daw::make_valid_utf8(bundle) << '\n';
      return true;
    });
  }
  auto text = discovery_reply_to_json(reply);
  if (!text) return kDiscoveryExitEncodeFailed;
  // The size check runs on the encoded text, so an oversized success becomes a small failure that
  // still fits. A second encoding failure is reported the same way as the first.
  if (text->size() > request.max_reply_bytes) {
    text = discovery_reply_to_json(
        DiscoveryFailure{std::string(kDiscoveryReplyBytesLimit), request.max_reply_bytes});
    if (!text) return kDiscoveryExitEncodeFailed;
  }
  out.write(text->data(), static_cast<std::streamsize>(text->size()));
  out.flush();
  // The stream is checked after the flush, so a failure in either the write or the flush gives the
  // write-failed code.
  return out ? kDiscoveryExitOk : kDiscoveryExitWriteFailed;
}

}  // namespace korvanel::infra::plugin
