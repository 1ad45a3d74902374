#pragma once

// Reading a DAWproject package from outside: the ZIP archive is untrusted, so every entry's
// name, kind and stated sizes pass the import limits before any entry is decompressed, and
// each entry is then read with at most its stated size plus one byte, its CRC checked.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/expected.h"

namespace korvanel::dawproject {

inline constexpr std::uint64_t kDawprojectImportMaxPackageBytes = 67'108'864;
inline constexpr std::uint64_t kDawprojectImportMaxEntries = 4'096;
inline constexpr std::uint64_t kDawprojectImportMaxEntryBytes = 2'147'483'648;
inline constexpr std::uint64_t kDawprojectImportMaxTotalBytes = 17'179'869'184;
inline constexpr std::uint64_t kDawprojectImportMaxRatio = 1'000;
inline constexpr std::uint64_t kDawprojectImportMaxXmlBytes = 16'777'216;
inline constexpr std::uint64_t kDawprojectImportMaxHeldBytes = 67'108'864;

// One entry besides the two XML files, under its normalized name.
struct DawprojectPackageEntry {
  std::string name;
  std::vector<unsigned char> bytes;
};

// The package's entries in archive order; looked up by exact normalized name.
struct DawprojectPackageEntries {
  std::vector<DawprojectPackageEntry> entries;

  const DawprojectPackageEntry* find(std::string_view name) const;
};

struct DawprojectPackage {
  std::string project_xml;
  std::optional<std::string> metadata_xml;
  DawprojectPackageEntries entries;
};

// The archive's bytes -> its checked content, or the first refusal's text.
daw::Result<DawprojectPackage> read_dawproject_package(std::span<const unsigned char> bytes);

}  // namespace korvanel::dawproject
