#include "korvanel/bootstrap/atomic_file.h"

#include <string>

#include "daw/core/atomic_file.h"
#include "daw/core/os_error.h"
#include "daw/core/utf8.h"

namespace korvanel::bootstrap {
namespace {

namespace fs = std::filesystem;

std::string display(const fs::path& path) {
  return daw::utf8_lossy(path.native());
}

daw::Unexpected<std::string> failed(std::string_view step, const fs::path& path, int error) {
  return daw::fail(std::string(step) + display(path) + ": " + daw::os_error_text(error));
}

}  // namespace

fs::path atomic_temporary_path(const fs::path& path) {
  fs::path temporary = path;
  temporary.replace_extension("json.tmp");
  return temporary;
}

daw::Status write_json_file_atomic(const fs::path& path, std::string_view text,
                                   unsigned folder_mode) {
  if (!path.has_relative_path()) return daw::fail("no parent dir for " + display(path));
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    if (auto made = ensure_dir_all(folder, folder_mode); !made) {
      return daw::fail("create " + display(folder) + ": " + made.error());
    }
  }

  const fs::path temporary = atomic_temporary_path(path);
  auto replaced = daw::replace_file_atomically(path, temporary, text, daw::OnFailure::keep_temporary);
  if (!replaced) {
    const daw::AtomicWriteFailure failure = replaced.error();
    switch (failure.step) {
      case daw::AtomicWriteStep::open_temporary:
        return failed("create ", temporary, failure.error);
      case daw::AtomicWriteStep::sync_file:
        return failed("fsync ", temporary, failure.error);
      case daw::AtomicWriteStep::rename:
        return failed("rename to ", path, failure.error);
      default:
        return failed("write ", temporary, failure.error);
    }
  }
  return {};
}

}  // namespace korvanel::bootstrap
