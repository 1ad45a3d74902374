// search_paths over a generated tree of about 21,000 entries (20 folders of 50 folders of 20
// files, with hidden folders and links that must be skipped), against a plain
// std::filesystem::recursive_directory_iterator walk with the same filter and limits. The
// query matches nothing, so both read exactly the 10,000 entries of the budget.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvanel/interface/file_commands/file_listing.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using korvanel::protocol::FileEntry;
namespace fc = korvanel::interface::file_commands;

// Builds the tree on first call and returns the same root on every later call, so every iteration
// reads a finished tree. The count is 20 × 50 × 20 = 20,000 files, plus 1,000 kit folders, 20
// group folders, 20 hidden .cache folders and 20 links, which gives the 21,060 entries. Each link
// points back at the base, so a walk that followed links would revisit the whole tree.
const fs::path& tree() {
  static const fs::path root = [] {
    const fs::path base = korvanel::bench::scratch_folder() / "tree";
    for (int a = 0; a < 20; ++a) {
      const fs::path top = base / ("Group " + std::to_string(a));
      fs::create_directories(top / ".cache");
      fs::create_directory_symlink(base, top / "loop");
      for (int b = 0; b < 50; ++b) {
        const fs::path folder = top / ("Kit_" + std::to_string(b));
        fs::create_directory(folder);
        for (int c = 0; c < 20; ++c) {
          // Each file holds one byte, and the upper-case suffix makes the name pass through the
          // lower-casing before it is compared.
          std::ofstream(folder / ("Sample " + std::to_string(c) + ".WAV")) << "x";
        }
      }
    }
    return base;
  }();
  return root;
}

// Matches no name, so neither walk stops on the result limit. Both stop on the examined budget,
// which is why the items processed per iteration is that budget.
const char* const kQuery = "no such name";

void BM_SearchPathsKorvanel(benchmark::State& state) {
  const std::vector<std::string> roots{tree().string()};
  for (auto _ : state) {
    auto found = fc::search_paths_body(roots, kQuery);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fc::kSearchMaxExamined));
}

// The budget counts each entry reached, hidden ones and links included, before the name filter
// runs.
std::vector<FileEntry> plain_walk(const fs::path& root, const std::string& query) {
  std::vector<FileEntry> results;
  std::size_t examined = 0;
  std::string lowered;
  std::error_code error;
  // The error_code overloads are used, so an iteration error ends the walk with the results found
  // so far instead of throwing.
  for (fs::recursive_directory_iterator it(root, error), end; it != end; it.increment(error)) {
    if (error) break;
    if (examined >= fc::kSearchMaxExamined || results.size() >= fc::kSearchMaxResults) break;
    ++examined;
    const std::string name = it->path().filename().string();
    const bool hidden = name.front() == '.';
    // Hidden entries and links are counted but neither matched nor entered.
    // disable_recursion_pending keeps the iterator out of a hidden folder, and a directory link is
    // not followed under the default options.
    if (hidden || it->is_symlink()) {
      it.disable_recursion_pending();
      continue;
    }
    // lowered is reused across entries so its capacity carries over. Only the name is lowered, so
    // the query must already be lower-case to match.
    lowered = name;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered.find(query) == std::string::npos) continue;
    const bool is_dir = it->is_directory();
    results.push_back({name, it->path().string(), is_dir, is_dir ? 0 : it->file_size(), {}});
  }
  // Folders come first, then entries by name. stable_sort keeps walk order among entries that
  // compare equal.
  std::stable_sort(results.begin(), results.end(), [](const FileEntry& a, const FileEntry& b) {
    return a.is_dir != b.is_dir ? a.is_dir : a.name < b.name;
  });
  return results;
}

void BM_SearchPathsStdFilesystem(benchmark::State& state) {
  for (auto _ : state) {
    auto found = plain_walk(tree(), kQuery);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fc::kSearchMaxExamined));
}

// Registration runs during static initialisation, before main runs the benchmarks; the returned
// pointers are not read.
[[maybe_unused]] benchmark::internal::Benchmark* const kOurs =
    benchmark::RegisterBenchmark("BM_SearchPaths/korvanel", &BM_SearchPathsKorvanel);
[[maybe_unused]] benchmark::internal::Benchmark* const kPlain =
    benchmark::RegisterBenchmark("BM_SearchPaths/std_filesystem", &BM_SearchPathsStdFilesystem);

}  // namespace
