/*
 * Walks folder trees depth-first from a list of roots, collecting each entry whose name has the
 * .vst3 extension without looking inside it. Folders are listed directly with getdents64 into one
 * reused buffer. Subfolders, and links to folders when links are followed, go on an explicit
 * stack, except names with a closed suffix. A folder matching one of its ancestors by device and
 * inode is not listed again. Passing the depth, entry or bundle limit ends the whole walk with the
 * limit set and no bundles; with path_order, roots, subfolders and results are sorted.
 */
#include "daw/plugin_vst3/bundle_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "daw/core/ascii_case.h"
#include "daw/core/path_compare.h"

namespace daw::vst3 {
namespace {

// Parent of a root folder; it ends the ancestor chain in links_back.
constexpr std::uint32_t kNoParent = std::numeric_limits<std::uint32_t>::max();

// A folder taken up by the walk: its identity and the folder that listed it.
struct WalkedFolder {
  dev_t device;
  ino_t inode;
  std::uint32_t parent;
};

struct PendingFolder {
  std::string path;
  // Roots are level 0, and each subfolder is one level deeper than its parent.
  std::uint64_t level;
  std::uint32_t parent;  // index into the walked folders
  bool through_link;     // a root or a followed link: the last component may be a link
};

struct Subfolder {
  std::string name;
  bool through_link;
};

// Lists a folder straight through getdents64 into a buffer the walk reuses: no DIR stream,
// whose set-up would ask for the folder's status a second time.
class FolderListing {
 public:
  // The buffer belongs to the walker and is shared by every listing, which works because only one
  // listing is alive at a time.
  FolderListing(const std::string& path, bool through_link, std::vector<char>& buffer)
      : buffer_(buffer) {
    // A plain subfolder must still be a folder when it is opened; a link put in its place
    // since the listing is not followed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (through_link ? 0 : O_NOFOLLOW);
    fd_ = ::open(path.c_str(), flags);
  }
  ~FolderListing() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The next entry other than "." and "..", or nullptr at the end (or on a listing error).
  const dirent64* next() {
    for (;;) {
      // Once the bytes from the last getdents64 call are used up, the buffer is refilled. A result
      // of zero (end) or below it (error) ends the listing.
      if (offset_ == filled_) {
        const ::ssize_t got = ::getdents64(fd_, buffer_.data(), buffer_.size());
        if (got <= 0) return nullptr;
        filled_ = static_cast<std::size_t>(got);
        offset_ = 0;
      }
      const auto* entry = reinterpret_cast<const dirent64*>(buffer_.data() + offset_);
      // Records vary in length; d_reclen steps to the next one.
      offset_ += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      return entry;
    }
  }

 private:
  std::vector<char>& buffer_;
  int fd_ = -1;
  std::size_t filled_ = 0;
  std::size_t offset_ = 0;
};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string join(const std::string& folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path += folder;
  // "/x/" and "/x//" name the folder "/x": its entries are "/x/name".
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  // The root folder keeps its single slash: "/" and "a" give "/a", not "//a".
  if (path != "/") path += '/';
  path += name;
  return path;
}

// The entry's own type without following a link: the listing's when it gives one.
unsigned char entry_type(int folder_fd, const dirent64& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  struct stat info {};
  // A name that can no longer be stat'ed is reported as unknown, and anything that is neither a
  // link nor a folder counts as a regular file.
  if (::fstatat(folder_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISLNK(info.st_mode)) return DT_LNK;
  if (S_ISDIR(info.st_mode)) return DT_DIR;
  return DT_REG;
}

bool links_back(const std::vector<WalkedFolder>& walked, std::uint32_t parent, dev_t device,
                ino_t inode) {
  // Only the chain of ancestors is checked, so a loop back to any ancestor is refused. A folder
  // reached through two unrelated routes is listed once per route.
  for (std::uint32_t at = parent; at != kNoParent; at = walked[at].parent) {
    if (walked[at].device == device && walked[at].inode == inode) return true;
  }
  return false;
}

void sort_unique_paths(std::vector<std::string>& paths) {
  // The stable sort keeps equal paths in their first order. unique then drops all but the first of
  // each adjacent run that path_components_eq calls equal.
  std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    return path_components_less(a, b);
  });
  paths.erase(std::unique(paths.begin(), paths.end(),
                          [](const std::string& a, const std::string& b) {
                            return path_components_eq(a, b);
                          }),
              paths.end());
}

class Walker {
 public:
  explicit Walker(const BundleWalkRules& rules) : rules_(rules) {}

  BundleWalk run(std::vector<std::string> roots) {
    if (rules_.path_order) sort_unique_paths(roots);
    // Roots are pushed in reverse, so the first root comes off the stack first.
    for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
      stack_.push_back({std::move(*root), 0, kNoParent, true});
    }
    while (!stack_.empty()) {
      PendingFolder folder = std::move(stack_.back());
      stack_.pop_back();
      // With max_depth 2, folders at levels 0 to 2 are listed, and taking a level-3 folder ends
      // the walk.
      if (folder.level > rules_.max_depth) return stopped(BundleWalkLimit::depth);
      if (const BundleWalkLimit limit = list(folder); limit != BundleWalkLimit::none) {
        return stopped(limit);
      }
    }
    if (rules_.path_order) sort_unique_paths(found_.bundles);
    return std::move(found_);
  }

 private:
  BundleWalk stopped(BundleWalkLimit limit) {
    found_.bundles.clear();
    found_.limit = limit;
    return std::move(found_);
  }

  BundleWalkLimit list(const PendingFolder& folder) {
    FolderListing listing(folder.path, folder.through_link, listing_buffer_);
    // A folder that cannot be opened or stat'ed is passed over without stopping the walk.
    if (!listing.is_open()) return BundleWalkLimit::none;
    struct stat info {};
    if (::fstat(listing.fd(), &info) != 0) return BundleWalkLimit::none;
    // The cycle check uses the opened descriptor, so it names the folder actually listed, after
    // any link was followed.
    if (links_back(walked_, folder.parent, info.st_dev, info.st_ino)) return BundleWalkLimit::none;
    const auto self = static_cast<std::uint32_t>(walked_.size());
    walked_.push_back({info.st_dev, info.st_ino, folder.parent});

    subfolders_.clear();
    while (const dirent64* entry = listing.next()) {
      // entries_ counts across the whole walk, including entries later skipped. With max_entries
      // 1000, the 1001st entry stops the walk.
      if (++entries_ > rules_.max_entries) return BundleWalkLimit::entries;
      const std::string_view name = entry->d_name;
      const unsigned char type = entry_type(listing.fd(), *entry);
      if (type == DT_UNKNOWN) continue;  // unreadable; it stays counted
      if (type == DT_LNK && !rules_.follow_links) continue;
      // The extension is tested before the type, so a .vst3 file, folder or followed link is
      // recorded as a bundle and never descended into.
      if (has_vst3_extension(name, rules_.extension_ignores_case)) {
        found_.bundles.push_back(join(folder.path, name));
        // With max_bundles 50, the 51st bundle found ends the walk.
        if (found_.bundles.size() > rules_.max_bundles) return BundleWalkLimit::bundles;
        continue;
      }
      if (type == DT_DIR) {
        if (!is_closed(name)) subfolders_.push_back({std::string(name), false});
      } else if (type == DT_LNK) {
        struct stat target {};
        // Flags 0 follow the link, so only links whose target is a folder are descended, and they
        // are later opened without O_NOFOLLOW.
        if (::fstatat(listing.fd(), entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode) &&
            !is_closed(name)) {
          subfolders_.push_back({std::string(name), true});
        }
      }
    }

    if (rules_.path_order) {
      std::sort(subfolders_.begin(), subfolders_.end(),
                [](const Subfolder& a, const Subfolder& b) { return a.name < b.name; });
    }
    for (auto sub = subfolders_.rbegin(); sub != subfolders_.rend(); ++sub) {
      // subfolders_ is reused by the next listing, which works because each entry is copied onto
      // the stack here first.
      stack_.push_back({join(folder.path, sub->name), folder.level + 1, self, sub->through_link});
    }
    return BundleWalkLimit::none;
  }

  bool is_closed(std::string_view name) const {
    return std::any_of(rules_.closed_folder_suffixes.begin(), rules_.closed_folder_suffixes.end(),
                       [&](std::string_view suffix) { return ends_with(name, suffix); });
  }

  const BundleWalkRules& rules_;
  BundleWalk found_;
  std::vector<PendingFolder> stack_;
  std::vector<WalkedFolder> walked_;
  std::vector<Subfolder> subfolders_;
  std::vector<char> listing_buffer_ = std::vector<char>(32768);
  std::uint64_t entries_ = 0;
};

}  // namespace

bool has_vst3_extension(std::string_view name, bool ignore_case) {
  const std::size_t dot = name.rfind('.');
  // A dot at the start does not count: ".vst3" alone is not a bundle, "a.vst3" is, and
  // "a.vst3.bak" is not, since only the last extension is tested.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (!ignore_case) return extension == "vst3";
  return daw::equals_ignoring_ascii_case(extension, "vst3");
}

BundleWalk walk_bundle_folders(std::vector<std::string> roots, const BundleWalkRules& rules) {
  // A fresh walker is made for each call, so no counts or visited folders carry over between
  // walks.
  return Walker(rules).run(std::move(roots));
}

}  // namespace daw::vst3
