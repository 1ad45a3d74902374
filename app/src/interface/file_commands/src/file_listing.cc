/*
 * Lists one folder and searches folder trees by name for the page, producing FileEntry records
 * whose names and paths are repaired to valid UTF-8. An entry's kind comes from the dirent type
 * when the listing gives one. Otherwise, or when a size is wanted, it comes from an fstatat that
 * does not follow links. Both listings skip hidden names and never enter links, and both order
 * their results through sort_entries: folders first, then by lowercased name. lower_case,
 * file_extension and require_absolute also serve the other file commands.
 */
#include "korvanel/interface/file_commands/file_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "daw/core/os_error.h"
#include "daw/core/utf8.h"

namespace korvanel::interface::file_commands {
namespace {

using protocol::FileEntry;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::string join(std::string_view folder, std::string_view name) {
  std::string joined;
  joined.reserve(folder.size() + name.size() + 1);
  joined.append(folder);
  // A separator is added only when the folder lacks one, so "/" and "a" give "/a", not "//a".
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

// What the listing says of one entry, without following a link. The size is read only when
// `want_size` (it costs a stat per entry).
struct Kind {
  bool ok = false;
  bool is_dir = false;
  bool is_link = false;
  std::uint64_t size = 0;
};

Kind entry_kind(DIR* dir, const dirent* entry, bool want_size) {
  Kind kind;
  // The dirent type is enough unless it is unknown or a size is wanted for a non-folder. A folder
  // is always reported with size 0, so it never needs a stat for its size.
  if (entry->d_type != DT_UNKNOWN && !(want_size && entry->d_type != DT_DIR)) {
    kind.ok = true;
    kind.is_dir = entry->d_type == DT_DIR;
    kind.is_link = entry->d_type == DT_LNK;
    return kind;
  }
  struct stat info {};
  // A failed stat leaves ok false, and callers then drop the entry.
  if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return kind;
  kind.ok = true;
  kind.is_dir = S_ISDIR(info.st_mode);
  kind.is_link = S_ISLNK(info.st_mode);
  kind.size = kind.is_dir ? 0 : static_cast<std::uint64_t>(info.st_size);
  return kind;
}

FileEntry make_entry(std::string_view folder, std::string_view name, const Kind& kind) {
  FileEntry entry;
  entry.name = daw::make_valid_utf8(name);
  entry.path = daw::make_valid_utf8(join(folder, name));
  // A link is never reported as a folder, even when it points at one. Its size is the link's own
  // when a stat was made, and 0 when the kind came from d_type alone.
  entry.is_dir = kind.is_dir && !kind.is_link;
  entry.size = entry.is_dir ? 0 : kind.size;
  if (!entry.is_dir) entry.ext = file_extension(name);
  return entry;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `out` = lower_case(text), reusing its storage.
void lower_case_into(std::string_view text, std::string& out) {
  // The ASCII path folds only A to Z. Other text is first repaired to valid UTF-8 and then lowered
  // by GLib, so the output length can differ from the input's.
  if (is_ascii(text)) {
    out.assign(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return;
  }
  const std::string valid = daw::make_valid_utf8(text);
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  out.assign(lowered);
  g_free(lowered);
}

}  // namespace

std::string lower_case(std::string_view text) {
  std::string out;
  lower_case_into(text, out);
  return out;
}

std::optional<std::string> file_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // "a.tar.gz" gives "gz" and "a." gives an empty extension. ".bashrc" gives none because its only
  // dot is first, and an extension that is not valid UTF-8 also gives none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (!daw::is_valid_utf8(extension)) return std::nullopt;
  return lower_case(extension);
}

daw::Status require_absolute(std::string_view path) {
  // Only the leading '/' is checked; ".." segments pass.
  if (path.empty() || path.front() != '/') {
    return daw::fail("path must be absolute: " + std::string(path));
  }
  return {};
}

// Each name is lowercased once into a key beside its index, and the entries are then moved into
// the new order. stable_sort keeps readdir order among equal keys, such as "A" and "a".
void sort_entries(std::vector<FileEntry>& entries) {
  struct Keyed {
    std::string key;
    std::size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    keyed.push_back({lower_case(entries[i].name), i});
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    const bool a_dir = entries[a.index].is_dir;
    const bool b_dir = entries[b.index].is_dir;
    // A folder sorts before a file whatever their names.
    if (a_dir != b_dir) return a_dir;
    return a.key < b.key;  // std::string compares as unsigned bytes
  });
  std::vector<FileEntry> sorted;
  sorted.reserve(entries.size());
  for (const Keyed& k : keyed)
    sorted.push_back(std::move(entries[k.index]));
  entries = std::move(sorted);
}

daw::Result<std::vector<FileEntry>> list_dir_body(std::string path) {
  if (auto absolute = require_absolute(path); !absolute) return daw::fail(absolute.error());
  DirHandle dir(::opendir(path.c_str()));
  if (!dir) return daw::fail(daw::os_error_text(errno));
  std::vector<FileEntry> entries;
  // The loop stops once kListDirMaxEntries entries are kept. In a larger folder, which entries
  // appear therefore depends on readdir order; sorting happens only afterwards.
  while (entries.size() < kListDirMaxEntries) {
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;  // hidden, "." and ".." among them
    const Kind kind = entry_kind(dir.get(), entry, /*want_size=*/true);
    if (!kind.ok) continue;
    entries.push_back(make_entry(path, entry->d_name, kind));
  }
  sort_entries(entries);
  return entries;
}

daw::Result<std::vector<FileEntry>> search_paths_body(std::vector<std::string> roots,
                                                      std::string query) {
  for (const std::string& root : roots) {
    if (auto absolute = require_absolute(root); !absolute) return daw::fail(absolute.error());
  }
  // The query is trimmed and lowercased. If nothing is left, the result is empty and no folder is
  // opened.
  const std::string needle = lower_case(daw::trim_unicode_white_space(query));
  std::vector<FileEntry> results;
  if (needle.empty()) return results;

  // Breadth-first: the roots in the given order, then each subfolder as it is found. Folders that
  // cannot be opened are skipped silently.
  std::deque<std::string> queue(std::make_move_iterator(roots.begin()),
                                std::make_move_iterator(roots.end()));
  std::size_t examined = 0;
  std::string lowered;
  bool done = false;
  while (!done && !queue.empty()) {
    const std::string folder = std::move(queue.front());
    queue.pop_front();
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (is_dot_or_dot_dot(entry->d_name)) continue;
      // The limits are checked before each counted entry, and they span the whole search. Reaching
      // either one ends the search, not just the current folder. Hidden names count as examined
      // even though they are skipped.
      if (examined >= kSearchMaxExamined || results.size() >= kSearchMaxResults) {
        done = true;
        break;
      }
      ++examined;
      const std::string_view name = entry->d_name;
      if (name.front() == '.') continue;
      const Kind kind = entry_kind(dir.get(), entry, /*want_size=*/false);
      // Links are neither listed nor followed, so a link loop cannot make the search revisit
      // folders.
      if (!kind.ok || kind.is_link) continue;
      // A folder is queued whether or not its own name matches.
      if (kind.is_dir) queue.push_back(join(folder, name));
      lower_case_into(name, lowered);
      if (lowered.find(needle) == std::string::npos) continue;
      Kind sized = kind;
      // The size is read only for matches, because entry_kind was called without wanting one. A
      // failed stat gives size 0 rather than dropping the match.
      if (!kind.is_dir) {
        struct stat info {};
        sized.size = ::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0
                         ? static_cast<std::uint64_t>(info.st_size)
                         : 0;
      }
      results.push_back(make_entry(folder, name, sized));
    }
  }
  sort_entries(results);
  return results;
}

}  // namespace korvanel::interface::file_commands
