#include "korvanel/platform/dir_ops.h"

#include <errno.h>
#include <sys/stat.h>

#include "daw/core/os_error.h"

namespace korvanel::platform {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Parents first, only when the folder itself cannot be made for want of them; the error is
// the one of the folder asked for unless a parent failed first.
daw::Status create_all(const fs::path& path, unsigned mode) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int error = errno;
  if (error == ENOENT) {
    const fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      if (auto made = create_all(parent, mode); !made) return made;
      if (::mkdir(path.c_str(), mode) == 0) return {};
      error = errno;
    }
  }
  if (is_folder(path)) return {};
  return daw::fail(daw::os_error_text(error));
}

}  // namespace

daw::Status ensure_dir_all(const fs::path& path, unsigned mode) {
  return create_all(path, mode);
}

daw::Result<fs::path> join_and_ensure_dir(const fs::path& base,
                                          std::initializer_list<std::string_view> components,
                                          unsigned mode) {
  fs::path joined = base;
  for (const std::string_view component : components)
    joined /= component;
  if (auto made = ensure_dir_all(joined, mode); !made) return daw::fail(std::move(made).error());
  return joined;
}

}  // namespace korvanel::platform
