/*
 * String-only helpers for '/'-separated paths, which never touch the file system, plus the mapping
 * from a numeric base-directory code to a folder in BaseFolders. basename, dirname and extname
 * each start by trimming trailing separators, and extname builds on basename. normalize collapses
 * '.', '..' and repeated separators. join and resolve both concatenate with join_two and then
 * normalize; resolve starts from a given working directory and restarts at each absolute part.
 */
#include "korvanel/bootstrap/path_operations.h"

#include <vector>

namespace korvanel::bootstrap {
namespace {

// A lone '/' is kept so the root survives: "/a//" becomes "/a", and "///" becomes "/".
std::string_view trim_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  return path;
}

std::string join_two(std::string_view base, std::string_view rest) {
  // An empty base returns rest unchanged, so joining onto nothing never adds a leading '/'.
  // Otherwise a separator is added only when base lacks one: ("/a","b") and ("/a/","b") both give
  // "/a/b".
  if (base.empty()) return std::string(rest);
  std::string out(base);
  if (out.back() != '/') out += '/';
  out += rest;
  return out;
}

}  // namespace

std::string path_basename(std::string_view path, std::string_view suffix) {
  path = trim_trailing_separators(path);
  // The root has no name, so "/" and "///" give an empty basename.
  if (path == "/") return {};
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The suffix is stripped only when the name is strictly longer than it, so "/a/.mid" with ".mid"
  // stays ".mid" rather than becoming empty.
  if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) {
    name.remove_suffix(suffix.size());
  }
  return std::string(name);
}

std::string path_dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = trim_trailing_separators(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Separators before the last name are trimmed too, so "//double//slash.txt" gives "//double". An
  // empty parent means the name sat directly under the root, as in "/a" giving "/".
  std::string_view parent = path.substr(0, slash);
  parent = trim_trailing_separators(parent);
  if (parent.empty()) return "/";
  return std::string(parent);
}

std::string path_extname(std::string_view path) {
  const std::string name = path_basename(path);
  const auto dot = name.rfind('.');
  // A dot at index 0 marks a hidden name, not an extension, so ".hidden" gives "". The result
  // excludes the dot: "archive.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool path_is_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

std::string path_normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.size() > 1 && path.back() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The loop runs once past the last separator so the final segment is read. A trailing '/' then
  // yields an empty final segment, which is dropped like '.' and repeated separators.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // '..' cancels the previous real segment. With nothing to cancel, it is kept in relative
      // paths ("a/../../b" gives "../b") and dropped at the root ("/../x" gives "/x").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  // When nothing is left the result is the current directory. This check comes before the trailing
  // slash is restored, so "./" gives "." and not "./".
  if (out.empty()) return ".";
  if (trailing && out != "/") out += '/';
  return out;
}

std::string path_join(std::span<const std::string> parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    joined = join_two(joined, part);
  }
  // Empty parts are skipped. A later absolute part is appended rather than restarting, so
  // ["/a","/b"] joins to "/a//b" and normalizes to "/a/b".
  return path_normalize(joined);
}

std::string path_resolve(std::span<const std::string> parts, std::string_view cwd) {
  std::string resolved(cwd);
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    // An absolute part discards everything before it, including cwd.
    resolved = path_is_absolute(part) ? part : join_two(resolved, part);
  }
  std::string out = path_normalize(resolved);
  // Unlike path_join, a trailing separator kept by normalize is dropped here, except for the root
  // "/".
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// directory is cast to BaseDirectory, and a value matching no case falls out of the switch to the
// "unknown base directory" error. A folder left empty in f fails through need.
daw::Result<std::string> base_directory(int directory, const BaseFolders& f) {
  const auto need = [&](const std::string& folder) -> daw::Result<std::string> {
    if (folder.empty()) return daw::fail("unknown path: this desktop has no such folder");
    return folder;
  };
  // A derived folder is built only on a known base. An empty base stays empty so that need reports
  // it missing, because join_two would otherwise return a bare relative "logs" or "fonts".
  const auto under = [&](const std::string& base, std::string_view rest) {
    return base.empty() ? std::string() : join_two(base, rest);
  };
  switch (static_cast<BaseDirectory>(directory)) {
    case BaseDirectory::audio:
      return need(f.audio);
    case BaseDirectory::cache:
      return need(f.cache);
    case BaseDirectory::config:
      return need(f.config);
    case BaseDirectory::data:
      return need(f.data);
    case BaseDirectory::local_data:
      // local_data resolves to the same data folder, and app_config below resolves to the same
      // folder as app_data.
      return need(f.data);
    case BaseDirectory::document:
      return need(f.document);
    case BaseDirectory::download:
      return need(f.download);
    case BaseDirectory::picture:
      return need(f.picture);
    case BaseDirectory::public_share:
      return need(f.public_share);
    case BaseDirectory::video:
      return need(f.video);
    case BaseDirectory::resource:
      return need(f.resource);
    case BaseDirectory::temp:
      return need(f.temp);
    case BaseDirectory::app_config:
      return need(f.app_data);
    case BaseDirectory::app_data:
      return need(f.app_data);
    case BaseDirectory::app_local_data:
      return need(f.app_local_data);
    case BaseDirectory::app_cache:
      return need(under(f.cache, f.identifier));
    case BaseDirectory::app_log:
      return need(under(f.app_data, "logs"));
    case BaseDirectory::desktop:
      return need(f.desktop);
    case BaseDirectory::executable:
      return need(under(f.home, ".local/bin"));
    case BaseDirectory::font:
      return need(under(f.data, "fonts"));
    case BaseDirectory::home:
      return need(f.home);
    case BaseDirectory::runtime:
      return need(f.runtime);
    case BaseDirectory::template_:
      return need(f.templates);
  }
  return daw::fail("unknown base directory " + std::to_string(directory));
}

}  // namespace korvanel::bootstrap
