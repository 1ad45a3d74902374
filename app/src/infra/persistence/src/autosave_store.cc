#include "korvanel/persistence/autosave_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>
#include <system_error>
#include <variant>

#include "daw/core/atomic_file.h"
#include "daw/core/diagnostic_text.h"
#include "daw/core/log.h"
#include "daw/core/os_error.h"
#include "daw/core/utf8.h"
#include "korvanel/persistence/project_load.h"
#include "korvanel/persistence/project_save.h"

namespace korvanel::persistence {
namespace {

namespace fs = std::filesystem;
using protocol::AutosaveEntry;
using Nanos = std::chrono::sys_time<std::chrono::nanoseconds>;

constexpr std::string_view kLogPrefix = "[autosave] ";
constexpr std::string_view kSuffix = ".korvanel.autosave";
constexpr std::string_view kTemporarySuffix = ".korvanel.autosave.tmp";

std::atomic<std::uint64_t> g_retention{kDefaultAutosaveRetention};
std::atomic<std::uint64_t> g_generation_counter{0};

// Temporary files this process is writing; pruning leaves them alone.
std::mutex g_in_flight_mutex;
std::set<std::string> g_in_flight;

std::atomic<void (*)()> g_prune_hook{nullptr};

void before_pruned_delete() {
  if (auto hook = g_prune_hook.load(std::memory_order_acquire)) hook();
}

std::size_t clamp_retention(std::uint64_t retention) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(retention, 1, kMaxAutosaveRetention));
}

std::string shown(const fs::path& path) {
  return daw::make_valid_utf8(path.native());
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

Nanos modification_time(const struct ::stat& status) {
  return Nanos(std::chrono::seconds(status.st_mtim.tv_sec) +
               std::chrono::nanoseconds(status.st_mtim.tv_nsec));
}

fs::path marker_path(const fs::path& folder, std::string_view id) {
  return folder / (std::string(id) + ".clean");
}

std::uint64_t unix_millis_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

// The names in the folder, or the OS error of opening it. Entries whose names are not
// valid UTF-8 are skipped.
daw::Result<std::vector<std::string>> folder_names(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return daw::fail(daw::os_error_text(errno));
  std::vector<std::string> names;
  while (const ::dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !daw::is_valid_utf8(name)) continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Newest first: generations by (ms, counter) descending, the single-file name last.
bool newer(const AutosaveName& a, const AutosaveName& b) {
  if (a.single_file != b.single_file) return b.single_file;
  if (a.millis != b.millis) return a.millis > b.millis;
  return a.counter > b.counter;
}

struct NamedGeneration {
  AutosaveName name;
  std::string file_name;
};

std::vector<NamedGeneration> generations_of(std::span<const std::string> names,
                                            std::string_view id) {
  std::vector<NamedGeneration> found;
  for (const std::string& file_name : names) {
    std::optional<AutosaveName> parsed = parse_autosave_name(file_name);
    if (parsed && parsed->project_id == id) found.push_back({std::move(*parsed), file_name});
  }
  std::sort(found.begin(), found.end(),
            [](const NamedGeneration& a, const NamedGeneration& b) { return newer(a.name, b.name); });
  return found;
}

// "{generation}.tmp" of a generation of `id`.
bool is_temporary_of(std::string_view file_name, std::string_view id) {
  if (!ends_with(file_name, kTemporarySuffix)) return false;
  const std::optional<AutosaveName> parsed =
      parse_autosave_name(file_name.substr(0, file_name.size() - 4));
  return parsed && !parsed->single_file && parsed->project_id == id;
}

void prune(const fs::path& folder, std::string_view id, const std::string& written,
           std::span<const std::string> names, std::size_t retention) {
  const std::vector<NamedGeneration> generations = generations_of(names, id);
  std::size_t kept = 1;  // the generation just written
  for (const NamedGeneration& generation : generations) {
    if (generation.file_name == written) continue;
    if (kept < retention) {
      ++kept;
      continue;
    }
    before_pruned_delete();
    (void)::unlink((folder / generation.file_name).c_str());
  }
  std::lock_guard lock(g_in_flight_mutex);
  for (const std::string& file_name : names) {
    if (!is_temporary_of(file_name, id)) continue;
    const fs::path path = folder / file_name;
    if (g_in_flight.count(path.native()) != 0) continue;
    before_pruned_delete();
    (void)::unlink(path.c_str());
  }
}

class FileAutosaveStore final : public AutosaveStore {
 public:
  daw::Result<fs::path> write_generation(const fs::path& folder, std::string_view project_id,
                                         const project::Project& project,
                                         std::size_t retention) override {
    return write_autosave_generation_file(folder, project_id, project, retention);
  }
};

}  // namespace

void set_autosave_prune_hook(void (*hook)()) {
  g_prune_hook.store(hook, std::memory_order_release);
}

void set_autosave_retention(std::uint64_t retention) {
  g_retention.store(clamp_retention(retention), std::memory_order_relaxed);
}

std::size_t autosave_retention() {
  return clamp_retention(g_retention.load(std::memory_order_relaxed));
}

daw::Status check_autosave_project_id(std::string_view id) {
  const bool unusable =
      id.empty() || id == "." || id == ".." || id.size() > kMaxAutosaveIdBytes ||
      std::any_of(id.begin(), id.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f;
      });
  if (!unusable) return {};
  return daw::fail("autosave project id is not a usable file name: " +
                   daw::quote_diagnostic_text(id));
}

std::optional<AutosaveName> parse_autosave_name(std::string_view file_name) {
  if (!ends_with(file_name, kSuffix)) return std::nullopt;
  const std::string_view stem = file_name.substr(0, file_name.size() - kSuffix.size());
  if (stem.empty()) return std::nullopt;
  const std::size_t mark = stem.rfind(".g");
  if (mark != std::string_view::npos && mark > 0) {
    const std::string_view rest = stem.substr(mark + 2);
    const std::size_t dash = rest.find('-');
    if (dash != std::string_view::npos) {
      const auto millis = parse_decimal(rest.substr(0, dash));
      const auto counter = parse_decimal(rest.substr(dash + 1));
      if (millis && counter) {
        return AutosaveName{std::string(stem.substr(0, mark)), false, *millis, *counter};
      }
    }
  }
  return AutosaveName{std::string(stem), true, 0, 0};
}

daw::Result<fs::path> write_autosave_generation_file(const fs::path& folder,
                                                     std::string_view project_id,
                                                     const project::Project& project,
                                                     std::size_t retention) {
  if (project_id.empty()) return daw::fail("autosave requires a project id");
  if (auto usable = check_autosave_project_id(project_id); !usable) {
    return daw::fail(std::move(usable).error());
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return daw::fail(daw::os_error_text(error));
  // From here on the project counts as not cleanly closed, even if the write fails.
  (void)::unlink(marker_path(folder, project_id).c_str());

  const std::uint64_t millis = unix_millis_now();
  const std::uint64_t counter = g_generation_counter.fetch_add(1, std::memory_order_relaxed);
  const std::string name = std::string(project_id) + ".g" + std::to_string(millis) + "-" +
                           std::to_string(counter) + std::string(kSuffix);
  const fs::path path = folder / name;

  auto bytes = serialize_project_for_save(project);
  if (!bytes) return daw::fail(std::move(bytes).error());

  const fs::path temporary = folder / (name + ".tmp");
  {
    std::lock_guard lock(g_in_flight_mutex);
    g_in_flight.insert(temporary.native());
  }
  auto replaced =
      daw::replace_file_atomically(path, temporary, *bytes, daw::OnFailure::remove_temporary);
  {
    std::lock_guard lock(g_in_flight_mutex);
    g_in_flight.erase(temporary.native());
  }
  if (!replaced) return daw::fail(daw::os_error_text(replaced.error().error));

  auto names = folder_names(folder);
  if (!names) return daw::fail(std::move(names).error());
  prune(folder, project_id, name, *names, std::max<std::size_t>(retention, 1));
  return path;
}

daw::Result<std::vector<fs::path>> list_autosave_generations(const fs::path& folder,
                                                             std::string_view project_id) {
  auto names = folder_names(folder);
  if (!names) return daw::fail(std::move(names).error());
  std::vector<fs::path> paths;
  for (const NamedGeneration& generation : generations_of(*names, project_id)) {
    paths.push_back(folder / generation.file_name);
  }
  return paths;
}

daw::Result<std::optional<DecodedGeneration>> decode_latest_autosave(
    const fs::path& folder, std::string_view project_id) {
  if (auto usable = check_autosave_project_id(project_id); !usable) {
    return daw::fail(std::move(usable).error());
  }
  std::optional<Nanos> marker;
  struct ::stat status {};
  if (::stat(marker_path(folder, project_id).c_str(), &status) == 0) {
    marker = modification_time(status);
  }
  auto generations = list_autosave_generations(folder, project_id);
  if (!generations) return daw::fail(std::move(generations).error());

  for (const fs::path& path : *generations) {
    if (::stat(path.c_str(), &status) != 0) continue;
    const Nanos modified = modification_time(status);
    if (marker && modified <= *marker) continue;
    auto bytes = read_project_document_file(path.native());
    if (!bytes) {
      daw::log_line(kLogPrefix, "read failed for " + shown(path) + ": " + bytes.error());
      continue;
    }
    auto loaded = load_project_document(std::move(*bytes), {});
    if (!loaded) {
      daw::log_line(kLogPrefix, "decode failed for " + shown(path) + ": " + loaded.error());
      continue;
    }
    return std::optional<DecodedGeneration>(DecodedGeneration{
        path, modified, static_cast<std::uint64_t>(status.st_size), std::move(loaded->project)});
  }
  return std::optional<DecodedGeneration>();
}

daw::Result<protocol::LoadProjectResult> load_autosave_project(
    const fs::path& folder, std::string_view project_id,
    std::span<const protocol::ProjectMigrationDevice> inventory) {
  auto latest = decode_latest_autosave(folder, project_id);
  if (!latest) return daw::fail(std::move(latest).error());
  if (!*latest) return daw::fail("autosave not found for " + std::string(project_id));
  const fs::path path = std::move((*latest)->path);
  latest->reset();
  auto bytes = read_project_document_file(path.native());
  if (!bytes) return daw::fail(std::move(bytes).error());
  return load_project_document(std::move(*bytes), inventory);
}

daw::Result<std::vector<AutosaveEntry>> list_autosaves_in_dir(const fs::path& folder) {
  auto names = folder_names(folder);
  if (!names) return std::vector<AutosaveEntry>();
  std::set<std::string> ids;
  for (const std::string& name : *names) {
    auto parsed = parse_autosave_name(name);
    if (parsed && check_autosave_project_id(parsed->project_id)) {
      ids.insert(std::move(parsed->project_id));
    }
  }
  std::vector<AutosaveEntry> entries;
  for (const std::string& id : ids) {
    auto generations = list_autosave_generations(folder, id);
    if (!generations) return daw::fail(std::move(generations).error());
    auto latest = decode_latest_autosave(folder, id);
    if (!latest) return daw::fail(std::move(latest).error());
    if (!*latest) continue;
    const DecodedGeneration& generation = **latest;
    entries.push_back(AutosaveEntry{id, generation.project.model.name,
                                    protocol::saved_at_iso(generation.modified),
                                    generation.size_bytes, project_has_plugins(generation.project),
                                    generations->size()});
  }
  return entries;
}

daw::Status discard_autosave_files(const fs::path& folder, std::string_view project_id) {
  if (auto usable = check_autosave_project_id(project_id); !usable) {
    return daw::fail(std::move(usable).error());
  }
  auto generations = list_autosave_generations(folder, project_id);
  if (!generations) return daw::fail(std::move(generations).error());
  for (const fs::path& path : *generations) {
    if (::unlink(path.c_str()) != 0) return daw::fail(daw::os_error_text(errno));
  }
  (void)::unlink(marker_path(folder, project_id).c_str());
  return {};
}

daw::Status write_clean_shutdown_marker(const fs::path& folder, std::string_view project_id) {
  if (auto usable = check_autosave_project_id(project_id); !usable) {
    return daw::fail(std::move(usable).error());
  }
  const fs::path path = marker_path(folder, project_id);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return daw::fail(daw::os_error_text(errno));
  constexpr std::string_view kClean = "clean";
  const ::ssize_t written = ::write(fd, kClean.data(), kClean.size());
  const int error = errno;
  ::close(fd);
  if (written != static_cast<::ssize_t>(kClean.size())) {
    return daw::fail(daw::os_error_text(written < 0 ? error : ENOSPC));
  }
  return {};
}

bool project_has_plugins(const project::Project& project) {
  const project::ProjectModel& model = project.model;
  for (const project::Track& track : model.tracks) {
    if (const auto* instrument = std::get_if<project::InstrumentTrack>(&track)) {
      if (instrument->instrument || !instrument->midi_processors.empty() ||
          !instrument->effects.empty()) {
        return true;
      }
    } else if (const auto* audio = std::get_if<project::AudioTrack>(&track)) {
      if (!audio->effects.empty()) return true;
    }
  }
  if (!model.master_bus.effects.empty()) return true;
  for (const project::BusTrack& bus : model.return_buses) {
    if (!bus.effects.empty()) return true;
  }
  for (const project::FolderBusTrack& bus : model.folder_buses) {
    if (!bus.effects.empty()) return true;
  }
  return false;
}

std::shared_ptr<AutosaveStore> make_file_autosave_store() {
  return std::make_shared<FileAutosaveStore>();
}

}  // namespace korvanel::persistence
