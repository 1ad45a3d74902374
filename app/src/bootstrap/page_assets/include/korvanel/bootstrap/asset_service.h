#pragma once

// How a page request on the application scheme finds its file. The request path is
// percent-decoded; an empty path becomes "index.html", any other loses one leading "/".
// Candidates, each made a key (its non-empty parts joined with "/", one leading "/"), are
// tried in order: the path; the path and ".html"; the path and "/index.html"; "index.html".
// So "/" and every route of the page that names no file are answered with "/index.html".

#include <optional>
#include <string>
#include <string_view>

#include "korvanel/bootstrap/embedded_assets.h"

namespace korvanel::bootstrap {

// The application scheme the page is served on ("korvanel://localhost/").
inline constexpr std::string_view kPageScheme = "korvanel";
inline constexpr std::string_view kPageStartUri = "korvanel://localhost/";

struct ServedAsset {
  std::string key;           // the entry that answered
  std::string content_type;  // derived from the key's extension
  std::string bytes;         // decompressed
};

// %XX sequences become their byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The key that answers `request_path`, or none when not even "/index.html" exists.
std::optional<std::string> resolve_asset_key(const EmbeddedAssetSet& assets,
                                             std::string_view request_path);

// The file that answers `request_path`, decompressed, or none (not found).
std::optional<ServedAsset> serve_page_request(const EmbeddedAssetSet& assets,
                                              std::string_view request_path);

// "text/html", "text/javascript", ... from the extension; "application/octet-stream" when
// it is unknown.
std::string_view content_type_for(std::string_view key);

}  // namespace korvanel::bootstrap
