/*
 * Turns a page request path into a key of the embedded asset set and serves that asset's bytes
 * with a content type. resolve_asset_key percent-decodes the path and drops one leading slash. It
 * then tries four candidates in order: the path, the path plus ".html", the path plus
 * "/index.html", and "index.html". key_of normalises each candidate, and the first one the set
 * contains wins. serve_page_request chains that lookup with EmbeddedAssetSet::get and
 * content_type_for, which maps the lowercased extension of the last path part through a fixed
 * table.
 */
#include "korvanel/bootstrap/asset_service.h"

#include <array>
#include <utility>

namespace korvanel::bootstrap {
namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, so percent_decode can
// leave a broken escape as text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The non-empty parts of `path` joined with "/", with one leading "/".
std::string key_of(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // The `<=` lets the loop also visit the part after the last slash; "a//b/" yields parts "a", "",
  // "b" and "", and the empty ones are skipped, giving "/a/b".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      key += '/';
      key.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  // An empty or all-slash input still gives a key, "/".
  return key.empty() ? std::string("/") : key;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two characters after it; "100%" and a trailing "%4" are copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // For example, "%2F" gives 2*16+15 = 47, the byte '/', so a decoded slash splits parts in
        // key_of like a literal one.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::optional<std::string> resolve_asset_key(const EmbeddedAssetSet& assets,
                                             std::string_view request_path) {
  // Decoding comes before splitting, so "%61ssets" reaches key_of as "assets".
  std::string path = percent_decode(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    // Only one slash is dropped here; key_of collapses the rest, so "//assets//main-Ab12.js" still
    // becomes "/assets/main-Ab12.js".
    path.erase(0, 1);
  }
  // The order decides the result: "/about" finds "/about.html" before the fallback, and "docs/"
  // only matches on the third candidate, "docs//index.html", which normalises to
  // "/docs/index.html". The last candidate sends every unknown route to the root page, so nullopt
  // comes only from a set without "/index.html".
  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html",
                                              std::string("index.html")};
  for (const std::string& candidate : candidates) {
    std::string key = key_of(candidate);
    if (assets.contains(key)) return key;
  }
  return std::nullopt;
}

std::optional<ServedAsset> serve_page_request(const EmbeddedAssetSet& assets,
                                              std::string_view request_path) {
  std::optional<std::string> key = resolve_asset_key(assets, request_path);
  if (!key) return std::nullopt;
  std::optional<std::string> bytes = assets.get(*key);
  if (!bytes) return std::nullopt;
  ServedAsset served;
  // The content type is read from the key before the key is moved into `served`.
  served.content_type = std::string(content_type_for(*key));
  served.key = std::move(*key);
  served.bytes = std::move(*bytes);
  return served;
}

// Only the name after the last '/' is examined, so a dot in a folder name is ignored. ASCII
// letters of the extension are lowercased, so "/a/b.WASM" gives "application/wasm". A name with no
// dot, a trailing dot or an unlisted extension gets "application/octet-stream".
std::string_view content_type_for(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension;
  for (const char c : name.substr(dot + 1)) {
    extension += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},     {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},      {"json", "application/json"},
      {"map", "application/json"},  {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
      {"webp", "image/webp"},       {"avif", "image/avif"},   {"ico", "image/vnd.microsoft.icon"},
      {"wasm", "application/wasm"}, {"woff", "font/woff"},    {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},      {"txt", "text/plain"},
      {"wav", "audio/wav"},         {"mp3", "audio/mpeg"},    {"ogg", "audio/ogg"},
      {"mid", "audio/midi"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace korvanel::bootstrap
