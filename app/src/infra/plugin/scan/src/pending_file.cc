/*
 * Keeps a plain-text list of plug-in bundle paths in a file, one per line, so that a bundle being
 * probed can be recorded before its probe starts and taken off when the probe ends. Reading trims
 * each line and drops blank ones. Any file that cannot be read whole or is not valid UTF-8 counts
 * as an empty list. Writing an empty set deletes the file rather than leaving an empty one. The
 * add and remove helpers do a read, change and full rewrite, and they write only when the set
 * actually changed.
 */
#include "korvanel/infra/plugin/pending_file.h"

#include <fstream>
#include <system_error>

#include "daw/core/utf8.h"

namespace korvanel::infra::plugin {

namespace fs = std::filesystem;

// Joins the non-empty segments with single separators and keeps one leading '/' for an absolute
// path, so "/a//b/" and "/a/b" give the same key "/a/b". "." and ".." segments are kept as they
// are, and an empty path gives "".
std::string path_key(std::string_view path) {
  std::string key;
  if (path.starts_with('/')) key.push_back('/');
  std::size_t at = 0;
  bool first = true;
  while (at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) {
      if (!first) key.push_back('/');
      key.append(path.substr(at, end - at));
      first = false;
    }
    at = end + 1;
  }
  return key;
}

std::vector<fs::path> collect_scan_entries(std::string_view text) {
  std::vector<fs::path> out;
  std::size_t at = 0;
  // The loop runs while at <= size, so a last line with no trailing newline is still read. Empty
  // text makes one pass over an empty line and adds nothing.
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = daw::trim_unicode_white_space(text.substr(at, end - at));
    if (!line.empty()) out.emplace_back(std::string(line));
    at = end + 1;
  }
  return out;
}

std::vector<fs::path> read_pending_list(const fs::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  // tellg gives -1 when the stream cannot report a position, which is treated like an unreadable
  // file.
  if (size < 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!in || !daw::is_valid_utf8(text)) return {};
  return collect_scan_entries(text);
}

void delete_pending_file(const fs::path& file) {
  std::error_code error;
  // symlink_status makes a link at this path be removed itself instead of its target. A missing
  // file or a failed status check returns without removing anything, and any error from remove is
  // ignored.
  if (fs::symlink_status(file, error).type() == fs::file_type::not_found || error) return;
  fs::remove(file, error);
}

daw::Status write_pending_list(const fs::path& file, const PendingSet& bundles) {
  if (bundles.empty()) {
    delete_pending_file(file);
    return {};
  }
  std::error_code ignored;
  // A failure to create the directories is ignored here; the open just below then reports it.
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ignored);
  std::string text;
  for (const fs::path& bundle : bundles) {
    // Entries are separated by '\n' with no trailing newline, which collect_scan_entries reads
    // back the same way.
    if (!text.empty()) text.push_back('\n');
    daw::append_valid_utf8(text, bundle.native());
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return daw::fail("cannot open " + file.string() + " for writing");
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) return daw::fail("cannot write " + file.string());
  return {};
}

void add_pending_entry(const fs::path& file, const fs::path& bundle) {
  const std::vector<fs::path> listed = read_pending_list(file);
  PendingSet set(listed.begin(), listed.end());
  // The write's status is dropped, so a failed write leaves the file unchanged and the caller is
  // not told.
  if (set.insert(bundle).second) (void)write_pending_list(file, set);
}

void remove_pending_entry(const fs::path& file, const fs::path& bundle) {
  const std::vector<fs::path> listed = read_pending_list(file);
  PendingSet set(listed.begin(), listed.end());
  if (set.erase(bundle) > 0) (void)write_pending_list(file, set);
}

}  // namespace korvanel::infra::plugin
