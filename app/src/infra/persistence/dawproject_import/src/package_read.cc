/*
 * Unpacks a DAWproject ZIP held in memory with libzip into project.xml, an optional metadata.xml,
 * and the remaining entries as named byte vectors. It works in two passes. check_entry vets every
 * entry's header: its path and uniqueness, encryption, compression method, file type, size, totals
 * and compression ratio. It records what the second pass needs, and only then does read_entry
 * decompress each entry and verify its actual length. ZipReader and ZipEntryFile close their
 * libzip handles when they leave scope, so every early return releases them. Failures become texts
 * from zip_error_text or fixed import messages.
 */
#include "korvanel/dawproject/package_read.h"

#include <zip.h>

#include <algorithm>
#include <limits>
#include <set>

#include "import_text.h"
#include "korvanel/dawproject/entry_path.h"

namespace korvanel::dawproject {
namespace {

// Standard Unix mode bits, which ZIP stores in the top 16 bits of an entry's external attributes.
constexpr zip_uint32_t kUnixFileTypeMask = 0170000;
constexpr zip_uint32_t kUnixRegularFile = 0100000;
// The DOS directory attribute bit.
constexpr zip_uint32_t kDosDirectoryAttribute = 0x10;

// The ZIP reader's failure in the import's forms: "invalid Zip archive: {}" for a damaged or
// foreign file, "unsupported Zip archive: {}", "i/o error: {}", "compression method not
// supported: {}", and the two texts of a missing entry and a password; the reason is libzip's.
std::string zip_error_text(zip_error_t* error) {
  // The reason is taken before the switch, because only some branches append it.
  const std::string reason = zip_error_strerror(error);
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOENT:
      return "specified file not found in archive";
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return "provided password is incorrect";
    case ZIP_ER_COMPNOTSUPP:
      return "compression method not supported: " + reason;
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_OPNOTSUPP:
    case ZIP_ER_MULTIDISK:
      return "unsupported Zip archive: " + reason;
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_WRITE:
    case ZIP_ER_OPEN:
    case ZIP_ER_CLOSE:
    case ZIP_ER_TELL:
    case ZIP_ER_MEMORY:
      return "i/o error: " + reason;
    default:
      return "invalid Zip archive: " + reason;
  }
}

class ZipReader {
 public:
  explicit ZipReader(zip_t* archive) : archive_(archive) {}
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  // zip_discard closes the archive without writing anything back.
  ~ZipReader() { zip_discard(archive_); }
  zip_t* get() const { return archive_; }

 private:
  zip_t* archive_;
};

class ZipEntryFile {
 public:
  explicit ZipEntryFile(zip_file_t* file) : file_(file) {}
  ZipEntryFile(const ZipEntryFile&) = delete;
  ZipEntryFile& operator=(const ZipEntryFile&) = delete;
  ~ZipEntryFile() { zip_fclose(file_); }
  zip_file_t* get() const { return file_; }

 private:
  zip_file_t* file_;
};

daw::Result<zip_t*> open_archive(std::span<const unsigned char> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 makes libzip leave the buffer alone, so the bytes must outlive the archive, which they
  // do within read_dawproject_package.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return daw::fail(std::move(text));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // On a failed open the source still belongs to the caller and is freed here.
    zip_source_free(source);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return daw::fail(std::move(text));
  }
  zip_error_fini(&error);
  return archive;
}

// Unix file type bits of an entry, 0 when its attributes tell none.
zip_uint32_t unix_file_type(zip_uint8_t host_system, zip_uint32_t attributes) {
  // No attributes at all means the type is unknown, and such an entry is accepted.
  if (attributes == 0) return 0;
  // For example, 0100644 in the high half gives a regular file, while a symlink gives 0120000 and
  // is refused.
  if ((attributes >> 16) != 0) return (attributes >> 16) & kUnixFileTypeMask;
  if (host_system == ZIP_OPSYS_DOS) {
    // DOS attributes say only whether the entry is a directory: 0040000 if so, a regular file
    // otherwise.
    return (attributes & kDosDirectoryAttribute) != 0 ? 0040000 : kUnixRegularFile;
  }
  return 0;
}

// What the first pass learns of an entry that the second pass reads.
struct PlannedEntry {
  // The entry's position in the archive, used to open it again in the second pass.
  zip_uint64_t index = 0;
  std::string name;
  // The stated uncompressed size that read_entry holds the real stream to.
  std::uint64_t size = 0;
};

daw::Status check_entry(zip_t* archive, zip_uint64_t index, std::set<std::string>& names,
                        std::uint64_t& total, std::uint64_t& held,
                        std::vector<PlannedEntry>& plan) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // Raw encoding hands the name bytes over as stored, for check_dawproject_entry_path to judge.
  if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0) {
    return daw::fail(zip_error_text(zip_get_error(archive)));
  }
  constexpr zip_uint64_t kNeeded =
      ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
  // The checks below rely on all four fields being filled.
  if ((stat.valid & kNeeded) != kNeeded) return daw::fail("invalid Zip archive: entry header");

  auto checked = check_dawproject_entry_path(stat.name);
  if (!checked) return daw::fail(checked.error());
  std::string name = std::move(*checked);
  // Duplicates are found after the path check, so two stored names that check to the same result
  // collide.
  if (!names.insert(name).second)
    return daw::fail(concat("duplicate DAWproject ZIP entry: ", name));

  const bool encrypted =
      (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE;
  if (encrypted) return daw::fail(concat("encrypted DAWproject ZIP entry is unsupported: ", name));
  // Only stored and deflated entries are accepted.
  if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) {
    return daw::fail(concat("compression method not supported: ", name));
  }

  zip_uint8_t host_system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &host_system, &attributes) != 0) {
    return daw::fail(zip_error_text(zip_get_error(archive)));
  }
  const zip_uint32_t type = unix_file_type(host_system, attributes);
  if (type != 0 && type != kUnixRegularFile) {
    return daw::fail(concat("non-regular DAWproject ZIP entry is unsupported: ", name));
  }

  const std::uint64_t size = stat.size;
  if (size > kDawprojectImportMaxEntryBytes)
    return daw::fail(concat("DAWproject ZIP entry is too large: ", name));
  // This guard runs before the addition, so total cannot wrap.
  if (total > std::numeric_limits<std::uint64_t>::max() - size)
    return daw::fail("DAWproject ZIP total size overflow");
  total += size;
  if (total > kDawprojectImportMaxTotalBytes)
    return daw::fail("DAWproject ZIP total uncompressed size limit exceeded");

  // Empty entries skip the ratio test, which lets a zero compressed size pass for them.
  if (size != 0) {
    const std::uint64_t compressed = stat.comp_size;
    // The middle test keeps compressed * kDawprojectImportMaxRatio from overflowing. With a limit
    // R, 1,000,000 bytes from 1,000 compressed bytes pass only when R is at least 1,000.
    if (compressed == 0 ||
        compressed > std::numeric_limits<std::uint64_t>::max() / kDawprojectImportMaxRatio ||
        size > compressed * kDawprojectImportMaxRatio) {
      return daw::fail(concat("DAWproject ZIP compression ratio limit exceeded: ", name));
    }
  }
  // The names compared are the checked names, so the XML limit applies to the form that is matched
  // later.
  const bool xml = name == "project.xml" || name == "metadata.xml";
  if (xml && size > kDawprojectImportMaxXmlBytes)
    return daw::fail(concat("DAWproject XML entry is too large: ", name));

  // Unlike total, this sum saturates instead of failing, and the limit test then refuses it.
  const std::uint64_t sum = held > std::numeric_limits<std::uint64_t>::max() - size
                                ? std::numeric_limits<std::uint64_t>::max()
                                : held + size;
  if (sum > kDawprojectImportMaxHeldBytes)
    return daw::fail("DAWproject in-memory package size limit exceeded");
  held = sum;

  plan.push_back({index, std::move(name), size});
  return {};
}

// The entry's bytes, never more than its stated size plus one; the reader checks the CRC when
// the stream ends.
daw::Result<std::vector<unsigned char>> read_entry(zip_t* archive, const PlannedEntry& entry) {
  // Entries are opened by index, so the checked name never has to be looked up again.
  zip_file_t* raw = zip_fopen_index(archive, entry.index, 0);
  if (raw == nullptr) return daw::fail(zip_error_text(zip_get_error(archive)));
  ZipEntryFile file(raw);
  // The extra byte lets a stream longer than stated show up as a mismatch rather than being cut
  // short.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(entry.size) + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const zip_int64_t got = zip_fread(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) return daw::fail(zip_error_text(zip_file_get_error(file.get())));
    // A read of zero bytes ends the stream.
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // Streams both shorter and longer than the stated size fail here.
  if (filled != entry.size)
    return daw::fail(concat("DAWproject ZIP entry size mismatch: ", entry.name));
  // One more read lets a short stream report its CRC check at the end.
  unsigned char probe = 0;
  // The zero-length read must not fail for the entry to be accepted.
  if (zip_fread(file.get(), &probe, 0) < 0)
    return daw::fail(zip_error_text(zip_file_get_error(file.get())));
  bytes.resize(filled);
  return bytes;
}

}  // namespace

// A linear search returning the first entry whose name matches exactly. The pointer stays valid
// only while entries is not changed.
const DawprojectPackageEntry* DawprojectPackageEntries::find(std::string_view name) const {
  const auto found =
      std::find_if(entries.begin(), entries.end(),
                   [name](const DawprojectPackageEntry& e) { return e.name == name; });
  return found == entries.end() ? nullptr : &*found;
}

daw::Result<DawprojectPackage> read_dawproject_package(std::span<const unsigned char> bytes) {
  auto opened = open_archive(bytes);
  if (!opened) return daw::fail(opened.error());
  // From here the archive is discarded on every return path.
  ZipReader archive(*opened);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return daw::fail(zip_error_text(zip_get_error(archive.get())));
  // The count is checked before any header is looked at or memory reserved.
  if (static_cast<std::uint64_t>(count) > kDawprojectImportMaxEntries) {
    return daw::fail(
        concat("DAWproject ZIP has ", count, " entries; maximum is ", kDawprojectImportMaxEntries));
  }

  // Every name, kind and stated size first: nothing is decompressed for a package refused.
  std::set<std::string> names;
  std::uint64_t total = 0;
  std::uint64_t held = 0;
  std::vector<PlannedEntry> plan;
  // The reserve is bounded by the entry limit above.
  plan.reserve(static_cast<std::size_t>(count));
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    if (auto checked = check_entry(archive.get(), index, names, total, held, plan); !checked) {
      return daw::fail(checked.error());
    }
  }

  DawprojectPackage package;
  bool has_project = false;
  // Entries are read in archive order, only after every header has passed.
  for (const PlannedEntry& entry : plan) {
    auto read = read_entry(archive.get(), entry);
    if (!read) return daw::fail(read.error());
    // The two XML files are kept out of entries, so an audio path can never resolve to them.
    if (entry.name == "project.xml") {
      package.project_xml.assign(read->begin(), read->end());
      has_project = true;
    } else if (entry.name == "metadata.xml") {
      package.metadata_xml.emplace(read->begin(), read->end());
    } else {
      package.entries.entries.push_back({entry.name, std::move(*read)});
    }
  }
  // A package with everything else valid still fails without project.xml.
  if (!has_project) return daw::fail("DAWproject ZIP is missing project.xml");
  if (package.project_xml.size() > kDawprojectImportMaxXmlBytes) {
    return daw::fail("DAWproject project.xml exceeds XML size limit");
  }
  if (package.metadata_xml && package.metadata_xml->size() > kDawprojectImportMaxXmlBytes) {
    return daw::fail("DAWproject metadata.xml exceeds XML size limit");
  }
  return package;
}

}  // namespace korvanel::dawproject
