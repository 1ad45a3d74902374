// Saving and listing project files.
//
// BM_SaveProject/korvanel: the whole save of the ~100 MB generated project (checks, capped
// pretty rendering straight into the temporary file, fsync, rename, folder fsync) against
// BM_SaveProject/write-fsync: the same bytes written once to a file and fsynced, the limit
// any save reaches. Target: at least 0.6 of the reference's bytes per second.
// BM_SaveProject/atomic-write: the same bytes through the crash-safe write alone (temporary
// file, fsync, rename, folder fsync), which shows how much of the gap is rendering. The save
// renders on one thread while others write and flush what it has rendered, so on a loaded
// machine it loses more to the other programs than the reference, which mostly waits.
// The disk is shared and its fsync times drift by several times from minute to minute, so
// both sides run as repetitions interleaved in random order (this program's default), and
// the figures are the medians. Both write into the same folder, and
// each save starts from the same state: the previous file at the target, on disk and out of
// the page cache.
//
// BM_ListAutosaves/korvanel: the page's listing of 20 projects with 5 generations each of a
// 1 MB project (every project's newest generation read and decoded). Items are projects;
// target: the whole listing under 100 ms.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "daw/core/json/io.h"
#include "korvanel/persistence/autosave_store.h"
#include "korvanel/persistence/project_save.h"
#include "korvanel/platform/atomic_file.h"
#include "project_generator.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
namespace persistence = korvanel::persistence;
namespace project = korvanel::project;

[[noreturn]] void stop(const char* what, const std::string& detail) {
  std::fprintf(stderr, "project files benchmark: %s%s\n", what, detail.c_str());
  std::abort();
}

const project::Project& large_project() {
  static const project::Project generated = korvanel::bench::Generator().make();
  return generated;
}

int open_or_stop(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) stop("open failed: ", path.string());
  return fd;
}

// Puts the target where every save of either side starts: its previous bytes and the folder
// entry on disk, nothing of it in the page cache and no writeback of earlier saves pending.
void settle(const fs::path& target) {
  const int fd = open_or_stop(target, O_RDONLY);
  if (::fsync(fd) != 0) stop("fsync failed: ", target.string());
  if (::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) stop("fadvise failed", "");
  ::close(fd);
  const int folder = open_or_stop(target.parent_path(), O_RDONLY | O_DIRECTORY);
  if (::fsync(folder) != 0) stop("folder fsync failed", "");
  ::close(folder);
}

void write_and_fsync(const fs::path& target, std::string_view bytes) {
  const int fd = open_or_stop(target, O_WRONLY | O_CREAT | O_TRUNC);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ::ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) stop("write failed", "");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) stop("fsync failed", "");
  ::close(fd);
}

// The document every side writes.
const std::string& saved_bytes() {
  static const std::string bytes = daw::json::to_pretty(large_project());
  return bytes;
}

// Times one write of the document per iteration, each from the settled state, at the target
// the side keeps for itself; `write` fails by stopping the program.
template <typename Write>
void time_writes(benchmark::State& state, const char* name, Write write) {
  const fs::path target = korvanel::bench::scratch_folder() / name;
  if (!fs::exists(target)) write_and_fsync(target, saved_bytes());
  for (auto _ : state) {
    state.PauseTiming();
    settle(target);
    state.ResumeTiming();
    write(target);
  }
  if (fs::file_size(target) != saved_bytes().size()) stop("the sides differ: ", name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * saved_bytes().size()));
}

void BM_SaveProject(benchmark::State& state) {
  const project::Project& project = large_project();
  time_writes(state, "large.korvanel", [&](const fs::path& target) {
    auto saved = persistence::save_project_file(target.string(), project);
    if (!saved) stop("the save failed: ", saved.error());
  });
}

void BM_WriteFsync(benchmark::State& state) {
  time_writes(state, "reference.korvanel",
              [](const fs::path& target) { write_and_fsync(target, saved_bytes()); });
}

void BM_AtomicWrite(benchmark::State& state) {
  time_writes(state, "atomic.korvanel", [](const fs::path& target) {
    auto written = korvanel::platform::write_file_atomically(target.string(), saved_bytes());
    if (!written) stop("the atomic write failed: ", written.error());
  });
}

// A project of about 1 MB: every track of the large one, with the first clip of each kind on
// every fourth track.
project::Project one_megabyte_project(const std::string& id) {
  project::Project small = large_project();
  small.extras.id = id;
  for (auto& arrangement : small.model.arrangements) {
    std::size_t index = 0;
    for (auto& shared : arrangement.clips_by_track) {
      project::ArrangementClipsForTrack& entry = shared.mutate();
      const std::size_t keep = index++ % 4 == 0 ? 1 : 0;
      if (entry.midi_clips.size() > keep) entry.midi_clips.resize(keep);
      if (entry.audio_clips.size() > keep) entry.audio_clips.resize(keep);
      if (entry.automation_clips.size() > keep) entry.automation_clips.resize(keep);
      entry.audio_crossfades.clear();
    }
  }
  return small;
}

void BM_ListAutosaves(benchmark::State& state) {
  constexpr int kProjects = 20;
  constexpr int kGenerations = 5;
  const fs::path folder = korvanel::bench::scratch_folder() / "autosave";
  static bool written = false;
  std::size_t generation_bytes = 0;
  for (int p = 0; p < kProjects && !written; ++p) {
    const std::string id = "project-" + std::to_string(p);
    const project::Project project = one_megabyte_project(id);
    for (int g = 0; g < kGenerations; ++g) {
      auto path = persistence::write_autosave_generation_file(folder, id, project, kGenerations);
      if (!path) stop("the generation write failed: ", path.error());
      generation_bytes = fs::file_size(*path);
    }
  }
  if (!written) std::fprintf(stderr, "autosave generation: %zu bytes\n", generation_bytes);
  written = true;
  for (auto _ : state) {
    auto entries = persistence::list_autosaves_in_dir(folder);
    if (!entries || entries->size() != kProjects) stop("the listing is incomplete", "");
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(state.iterations() * kProjects);
}

}  // namespace

BENCHMARK(BM_SaveProject)
    ->Name("BM_SaveProject/korvanel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WriteFsync)
    ->Name("BM_SaveProject/write-fsync")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AtomicWrite)
    ->Name("BM_SaveProject/atomic-write")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ListAutosaves)
    ->Name("BM_ListAutosaves/korvanel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The benchmark library's main with other defaults (a flag on the command line wins): 15
// repetitions of each benchmark, enough for a median that a few slow fsyncs do not move,
// interleaved in random order so that both sides of a ratio meet the same disk.
int main(int argc, char** argv) {
  static char repetitions[] = "--benchmark_repetitions=15";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args{argv[0], repetitions, interleave};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
