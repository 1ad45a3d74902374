#pragma once

// The one walk that finds VST3 bundles under folders, for the host's in-process scan and for
// the discovery child alike; their rules differ only where BundleWalkRules says so.
//
// Each entry is judged by its own type, as lstat gives it (a link is a link, not what it
// points to). An entry whose name has the extension "vst3" is a bundle, folder or file, and
// is never looked inside; other folders are walked depth first, one after another from an
// explicit stack, so a deep tree costs no call depth. A folder that cannot be listed, or an
// entry that cannot be read, is passed over silently. A link is walked only when the rules
// follow links, and never into a folder that is already being walked above it (compared by
// device and inode), so a link loop ends.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace daw::vst3 {

inline constexpr std::uint64_t kNoWalkLimit = std::numeric_limits<std::uint64_t>::max();

struct BundleWalkRules {
  // Links are looked at at all: a link named "*.vst3" is a bundle, a link to a folder is walked.
  bool follow_links = false;
  // "Foo.VST3" is a bundle too.
  bool extension_ignores_case = true;
  // Roots, subfolders and the bundles found in path order (see daw/core/path_compare.h),
  // repeated roots and bundles dropped; otherwise in the order given and listed.
  bool path_order = true;
  // Folders with these name endings are never walked.
  std::vector<std::string_view> closed_folder_suffixes;

  // Most entries read over the whole walk, deepest folder level listed (roots are level 0),
  // most bundles found.
  std::uint64_t max_entries = kNoWalkLimit;
  std::uint64_t max_depth = kNoWalkLimit;
  std::uint64_t max_bundles = kNoWalkLimit;
};

enum class BundleWalkLimit : std::uint8_t { none, depth, entries, bundles };

struct BundleWalk {
  // Paths as the folder listing gave them (bytes, not necessarily UTF-8); empty when a limit
  // stopped the walk.
  std::vector<std::string> bundles;
  // The limit that stopped the walk: reading entry max_entries + 1, finding bundle
  // max_bundles + 1, or taking up a folder deeper than max_depth.
  BundleWalkLimit limit = BundleWalkLimit::none;
};

BundleWalk walk_bundle_folders(std::vector<std::string> roots, const BundleWalkRules& rules);

// Whether `name` has the extension "vst3": the text after its last ".", where a name whose
// only "." is its first character has none (".vst3" is no bundle).
bool has_vst3_extension(std::string_view name, bool ignore_case);

}  // namespace daw::vst3
