#pragma once

// Creating folders: a folder with every missing parent, an existing folder counting as
// success, so that two threads creating the same folder both succeed. Failures are the OS
// error text ("Not a directory (os error 20)").

#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "daw/core/expected.h"

namespace korvanel::platform {

// Modes of the folders created (before the umask). The per-user application folders are
// private, as the XDG base directory rules ask.
inline constexpr unsigned kDefaultFolderMode = 0777;
inline constexpr unsigned kPrivateFolderMode = 0700;

daw::Status ensure_dir_all(const std::filesystem::path& path, unsigned mode = kDefaultFolderMode);

// `base` joined with each component in turn, then ensure_dir_all on the result.
daw::Result<std::filesystem::path> join_and_ensure_dir(
    const std::filesystem::path& base, std::initializer_list<std::string_view> components,
    unsigned mode = kDefaultFolderMode);

}  // namespace korvanel::platform
