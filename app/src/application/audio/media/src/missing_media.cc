/*
 * Finds project audio references that no longer resolve, and searches a folder tree for files that
 * could replace them. scan_missing_media checks each distinct (source, path) pair once. For
 * relinking, walk collects regular files below a folder without following links, and
 * search_relink_candidates hashes them with SHA-256. It pairs each file with every reference whose
 * stored hash equals the file's digest or, for a reference without a hash, whose file name equals
 * the file's. inspect_relink_candidate checks one chosen path the same way but also reports a
 * mismatch. The stop token is polled during the walk and for each file, and a stop turns the
 * search into the kCancelled error.
 */
#include "korvanel/audio/media/missing_media.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "daw/core/log.h"
#include "daw/core/sha256.h"
#include "daw/core/utf8.h"

namespace korvanel::audio::media {
namespace {

namespace fs = std::filesystem;
using project::AudioFileRef;

// Error text for a search stopped through its token, returned both after the walk and from the
// per-file loop.
constexpr std::string_view kCancelled = "relink search cancelled";

// The file name of a reference's path or of a walked path; both empty count as equal.
std::string_view ref_basename(const AudioFileRef& ref) {
  return project::audio_path_file_name(ref.path);
}

std::string path_basename(const fs::path& path) {
  return path.filename().string();
}

// The canonical path is passed through daw::make_valid_utf8 before it is stored, together with the
// digest's hex and byte size.
RelinkCandidate candidate_for(const AudioFileRef& ref, const fs::path& canonical,
                              daw::FileDigest digest, RelinkMatchKind kind) {
  return RelinkCandidate{ref, daw::make_valid_utf8(canonical.string()), std::move(digest.hex),
                         digest.size_bytes, kind};
}

// Depth-first recursion that appends regular files to out.files. It adds one to out.skipped for
// each folder it cannot open and each entry whose status fails. It returns early and without error
// when a stop is requested, so the caller must check the token afterwards.
void walk(const fs::path& folder, WalkedFiles& out, const std::stop_token& stop) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) {
    ++out.skipped;
    return;
  }
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (stop.stop_requested()) return;
    // symlink_status looks at the entry itself, so a link is seen as a link and passed over below
    // instead of being followed into a loop or outside the folder.
    const fs::file_status status = entries->symlink_status(error);
    if (error) {
      ++out.skipped;
      error.clear();
      continue;
    }
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      walk(entries->path(), out, stop);
    } else if (fs::is_regular_file(status)) {
      out.files.push_back(entries->path());
    } else {
      // A pipe or a device would block or never end when read.
      ++out.skipped;
    }
  }
  // The listing itself broke off: what was listed stays, the rest is one skipped entry.
  if (error) ++out.skipped;
}

}  // namespace

// Keeps the first reference of each (source, path) pair in input order, and returns those that
// project::resolve_audio_file_ref cannot resolve against folders. For example, two refs both
// ("project", "a.wav") are checked once and listed at most once. The hash takes no part in the
// duplicate check.
std::vector<AudioFileRef> scan_missing_media(const std::vector<AudioFileRef>& refs,
                                             const project::AudioFolders& folders) {
  std::vector<AudioFileRef> missing;
  std::set<std::pair<std::string, std::string>> seen;
  for (const AudioFileRef& ref : refs) {
    if (!seen.emplace(ref.source, ref.path).second) continue;
    if (!project::resolve_audio_file_ref(ref, folders)) missing.push_back(ref);
  }
  return missing;
}

// When no project path is given, resolve_audio_dirs gets an empty optional.
std::vector<AudioFileRef> project_media_scan_missing_body(
    const AppBaseFolders& resolver, const std::vector<AudioFileRef>& refs,
    const std::optional<std::string>& project_path) {
  std::optional<fs::path> project_file;
  if (project_path) project_file = fs::path(*project_path);
  return scan_missing_media(refs, resolve_audio_dirs(resolver, std::move(project_file)));
}

// Checks one path the caller picked. Failure to canonicalise or hash the path is returned as an
// error. A reference with a hash matches only on equal hex digests, and one without a hash only on
// equal file names. Anything else is still returned, marked mismatch. The name compared is that of
// the canonical path, so for a picked link it is the target's name.
daw::Result<RelinkCandidate> inspect_relink_candidate(const AudioFileRef& ref,
                                                      const std::string& path) {
  std::error_code error;
  const fs::path canonical = fs::canonical(fs::path(path), error);
  if (error) return daw::fail(error.message());
  auto digest = daw::sha256_file_digest(canonical);
  if (!digest) return daw::fail(std::move(digest).error());
  RelinkMatchKind kind;
  if (ref.hash) {
    kind = *ref.hash == digest->hex ? RelinkMatchKind::hash : RelinkMatchKind::mismatch;
  } else {
    kind = ref_basename(ref) == path_basename(canonical) ? RelinkMatchKind::basename
                                                         : RelinkMatchKind::mismatch;
  }
  return candidate_for(ref, canonical, std::move(digest).value(), kind);
}

// The root is opened once up front, so a missing or unreadable root fails with its own message,
// while unreadable entries further down are only counted in skipped. A stop during the walk
// discards the partial result for the cancel error.
daw::Result<WalkedFiles> walk_files_recursive(const fs::path& folder, std::stop_token stop) {
  std::error_code error;
  fs::directory_iterator probe(folder, error);
  if (error) return daw::fail(error.message());
  WalkedFiles out;
  walk(folder, out, stop);
  if (stop.stop_requested()) return daw::fail(std::string(kCancelled));
  return out;
}

// Returns every (reference, file) match below folder, not just one per reference: a file can match
// several references, and a reference can match several files.
daw::Result<RelinkSearch> search_relink_candidates(const std::vector<AudioFileRef>& refs,
                                                   const fs::path& folder, std::stop_token stop) {
  auto walked = walk_files_recursive(folder, stop);
  if (!walked) return daw::fail(std::move(walked).error());
  std::vector<fs::path>& files = walked->files;
  // fs::path orders component by component.
  std::sort(files.begin(), files.end());

  // If any reference has a hash, every walked file must be read, since content is the only way to
  // match it. Otherwise only files whose name some reference carries are hashed.
  const bool hashing_needed =
      std::any_of(refs.begin(), refs.end(), [](const AudioFileRef& ref) { return ref.hash; });
  std::set<std::string_view> unhashed_names;
  for (const AudioFileRef& ref : refs) {
    if (!ref.hash) unhashed_names.insert(ref_basename(ref));
  }

  // skipped starts at the walk's count and grows by one for each file that cannot be hashed.
  RelinkSearch search{{}, walked->skipped};
  for (const fs::path& file : files) {
    if (stop.stop_requested()) return daw::fail(std::string(kCancelled));
    const bool name_hit = unhashed_names.count(path_basename(file)) != 0;
    if (!hashing_needed && !name_hit) continue;
    auto digest = daw::sha256_file_digest(file);
    if (!digest) {
      ++search.skipped;
      continue;
    }
    // The walk never enters links, so a walked file's own name is its canonical name: the
    // canonical path is only looked up for a file that matches.
    const std::string name = path_basename(file);
    std::optional<fs::path> canonical;
    for (const AudioFileRef& ref : refs) {
      // A hashed reference matches only by digest, even when the names agree; an unhashed one
      // matches only by name.
      if (!(ref.hash ? *ref.hash == digest->hex : ref_basename(ref) == name)) continue;
      if (!canonical) {
        std::error_code error;
        canonical = fs::canonical(file, error);
        // When canonicalisation fails, the walked path is used instead, so a found match is never
        // dropped.
        if (error) canonical = file;
      }
      search.candidates.push_back(candidate_for(
          ref, *canonical, *digest, ref.hash ? RelinkMatchKind::hash : RelinkMatchKind::basename));
    }
  }
  // Hash matches come first, then the rest by path. For example, a basename match /a/x.wav follows
  // a hash match /z/y.wav. The sort is stable, so candidates for the same file keep the order of
  // refs.
  std::stable_sort(search.candidates.begin(), search.candidates.end(),
                   [](const RelinkCandidate& a, const RelinkCandidate& b) {
                     const bool a_hash = a.match_kind == RelinkMatchKind::hash;
                     const bool b_hash = b.match_kind == RelinkMatchKind::hash;
                     if (a_hash != b_hash) return a_hash;
                     return a.path < b.path;
                   });
  return search;
}

// The skipped count is logged when it is not zero, and only the candidates are returned.
daw::Result<std::vector<RelinkCandidate>> project_media_search_relink_candidates_body(
    const protocol::SearchRelinkCandidatesArgs& args, std::stop_token stop) {
  auto search = search_relink_candidates(args.refs, fs::path(args.directory), stop);
  if (!search) return daw::fail(std::move(search).error());
  if (search->skipped != 0) {
    daw::log_line("[project-media] ", "relink search skipped " + std::to_string(search->skipped) +
                                          " unreadable entries below " + args.directory);
  }
  return std::move(search->candidates);
}

}  // namespace korvanel::audio::media
