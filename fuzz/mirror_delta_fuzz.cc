// A delta batch as the page sends it to the project mirror: the command argument read, then
// validation and application against a mirror of a small project with tracks, clips, buses
// and plug-in slots (corpus/mirror_snapshot.json, read once).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "daw/core/json/command_arguments.h"
#include "daw/core/json/io.h"
#include "korvanel/mirror/delta_batch_argument.h"
#include "korvanel/mirror/project_mirror.h"
#include "korvanel/project/project.h"

namespace {

const korvanel::project::Project& snapshot() {
  static const korvanel::project::Project project = [] {
    std::string text(std::filesystem::file_size(KORVANEL_FUZZ_MIRROR_SNAPSHOT), '\0');
    std::ifstream(KORVANEL_FUZZ_MIRROR_SNAPSHOT).read(text.data(), static_cast<std::streamsize>(text.size()));
    auto read = daw::json::read_text<korvanel::project::Project>(text);
    if (!read) std::abort();  // the fixture itself is broken
    return std::move(read).value();
  }();
  return project;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto arguments = daw::json::Document::parse(text, daw::json::ObjectOrder::sorted_unique);
  if (!arguments) return 0;
  auto batch = korvanel::mirror::project_delta_batch_from_command_arg(
      "project_mirror_apply_delta", daw::json::InvokeArguments::object(arguments->root()));
  if (!batch) return 0;
  auto mirror = korvanel::mirror::ProjectMirror::from_snapshot(batch->project_session_id, 0,
                                                               snapshot());
  (void)mirror.apply_batch(*batch);
  return 0;
}
