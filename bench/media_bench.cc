// Project media: planning and copying with verification 256 MB of WAVs in 64 files into a
// fresh folder, against what a user would script with cp and sha256sum (the copy, then the
// hash of every source and every copy); and the relink search over a 10,000-file tree. File
// and process work is timed by the wall clock.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "daw/audio_graph/float_wav_writer.h"
#include "korvanel/audio/media/media_collect_copy.h"
#include "korvanel/audio/media/media_collect_plan.h"
#include "korvanel/audio/media/missing_media.h"

// Lets posix_spawnp hand the children this process's environment, which includes the PATH used to
// find cp and sha256sum.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// 64 files of 4 MiB of samples each come to the 256 MiB in the totals, plus WAV headers.
constexpr int kCollectFiles = 64;
constexpr std::size_t kSamplesPerFile = 1u << 20;  // 4 MiB of float samples each
// 100 folders × 100 files = 10,000 files in the relink tree.
constexpr int kRelinkFolders = 100;
constexpr int kRelinkFilesPerFolder = 100;

fs::path scratch_root() {
  // A function-local static, so the folder is created once on first use and named by the process
  // id.
  static const fs::path root = [] {
    fs::path path =
        fs::temp_directory_path() / ("korvanel_media_bench_" + std::to_string(::getpid()));
    fs::create_directories(path);
    return path;
  }();
  return root;
}

// Built after the root path, so it is destroyed before it.
struct Cleanup {
  // Calling scratch_root here constructs its static before this global finishes construction.
  Cleanup() { (void)scratch_root(); }
  ~Cleanup() {
    // The error_code overload keeps a failed removal at exit from throwing.
    std::error_code ignored;
    fs::remove_all(scratch_root(), ignored);
  }
} cleanup;

// 64 stereo float WAVs of distinct noise, so nothing deduplicates.
const std::vector<fs::path>& collect_sources() {
  static const std::vector<fs::path> files = [] {
    std::vector<fs::path> out;
    // A fixed seed makes the same sources on every run; the sample buffer is refilled for each
    // file, so no two files match.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> samples(kSamplesPerFile);
    for (int i = 0; i < kCollectFiles; ++i) {
      for (float& sample : samples)
        sample = noise(random);
      const fs::path file = scratch_root() / "sources" / ("take-" + std::to_string(i) + ".wav");
      fs::create_directories(file.parent_path());
      // Without sources no benchmark here can run, so a write failure aborts the process.
      if (!daw::audio_graph::write_float_wav_file(file, 2, 48000, samples)) std::abort();
      out.push_back(file);
    }
    return out;
  }();
  return files;
}

// Sums on-disk sizes, headers included, for the bytes-per-second figure.
std::uint64_t total_bytes(const std::vector<fs::path>& files) {
  std::uint64_t total = 0;
  for (const fs::path& file : files)
    total += fs::file_size(file);
  return total;
}

// Takes argv by value so that data() gives the writable char pointers the spawn call needs.
bool run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdout goes to /dev/null, which keeps sha256sum's output out of the benchmark report;
  // stderr stays inherited.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A spawn failure, such as a missing program, returns false without waiting.
  if (spawned != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // True only on a normal exit with status 0; a signal or a nonzero status counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_CollectCopy_korvanel(benchmark::State& state) {
  const auto& sources = collect_sources();
  std::vector<korvanel::project::AudioFileRef> refs;
  for (const fs::path& file : sources)
    refs.push_back({"absolute", file.string(), std::nullopt});
  const fs::path target = scratch_root() / "collect-target";
  for (auto _ : state) {
    // Each copy goes into an empty folder; the removal is left out of the timing.
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
    // Planning and validation are timed along with the copy, as one collect.
    const auto plan = korvanel::audio::media::build_media_collect_plan(refs, {}, std::nullopt);
    const auto job = korvanel::audio::media::validate_media_collect_plan(plan);
    // Expects one copy per source; any other count stops the loop.
    if (!job || job->copies.size() != sources.size()) {
      state.SkipWithError("plan failed");
      break;
    }
    const auto copied = korvanel::audio::media::copy_media_with_progress(
        scratch_root() / "no-such-project", target, plan.copy_file_count, job->copies, nullptr);
    if (!copied) {
      state.SkipWithError(copied.error().c_str());
      break;
    }
  }
  // Items are files copied and bytes are source bytes, so the two benchmarks report comparable
  // rates.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * sources.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(sources)));
}

// Per iteration: one cp of all 64 files, then one sha256sum over 128 paths, each source followed
// by its copy, so two process starts are part of the cost.
void BM_CollectCopy_cp_sha256sum(benchmark::State& state) {
  const auto& sources = collect_sources();
  const fs::path target = scratch_root() / "cp-target";
  std::vector<std::string> cp = {"cp"};
  std::vector<std::string> sum = {"sha256sum"};
  for (const fs::path& file : sources) {
    cp.push_back(file.string());
    sum.push_back(file.string());
    sum.push_back((target / file.filename()).string());
  }
  // The trailing slash makes cp treat the target as a folder.
  cp.push_back(target.string() + "/");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
    // Creating the folder is timed, as a script would have to do it too.
    fs::create_directories(target);
    if (!run(cp) || !run(sum)) {
      state.SkipWithError("cp or sha256sum failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * sources.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(sources)));
}

// 100 folders of 100 small files; one hashed reference makes every file read.
const fs::path& relink_tree() {
  static const fs::path root = [] {
    const fs::path tree = scratch_root() / "relink";
    for (int folder = 0; folder < kRelinkFolders; ++folder) {
      const fs::path dir = tree / ("folder-" + std::to_string(folder));
      fs::create_directories(dir);
      for (int file = 0; file < kRelinkFilesPerFolder; ++file) {
        const std::string name = "take-" + std::to_string(folder) + "-" + std::to_string(file);
        // Each file holds its own name and then 4000 'x' bytes, so no two contents are equal.
        std::ofstream(dir / (name + ".wav"), std::ios::binary) << name << std::string(4000, 'x');
      }
    }
    return tree;
  }();
  return root;
}

void BM_RelinkSearch_korvanel(benchmark::State& state) {
  const fs::path& tree = relink_tree();
  // The first reference names a file that exists in folder-50; the search must return exactly one
  // candidate, which the loop checks.
  const std::vector<korvanel::project::AudioFileRef> refs = {
      {"app", "recordings/take-50-50.wav", std::nullopt},
      {"app", "lost.wav", std::string(64, '0')}};
  for (auto _ : state) {
    auto search = korvanel::audio::media::search_relink_candidates(refs, tree);
    if (!search || search->candidates.size() != 1) {
      state.SkipWithError("search failed");
      break;
    }
    benchmark::DoNotOptimize(search);
  }
  // Items are all 10,000 files of the tree per search.
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * kRelinkFolders * kRelinkFilesPerFolder));
}

}  // namespace

// Wall time, since copying and the child processes do their work outside this thread's CPU time.
BENCHMARK(BM_CollectCopy_korvanel)
    ->Name("BM_CollectCopy/korvanel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CollectCopy_cp_sha256sum)
    ->Name("BM_CollectCopy/cp-sha256sum")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RelinkSearch_korvanel)
    ->Name("BM_RelinkSearch/korvanel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
