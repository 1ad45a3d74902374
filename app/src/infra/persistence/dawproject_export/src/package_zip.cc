/*
 * Writes the package archive with libzip in two phases. First it bounds the final size from entry
 * names and sizes alone, and refuses anything that could need ZIP64. Then it opens the archive and
 * adds project.xml, metadata.xml and the files, in that order. ZipArchive owns the libzip handle
 * and discards it unless close succeeds. EntryAdder checks each name and its uniqueness, picks a
 * file or buffer source, and fixes compression, time and Unix mode for each entry. Buffer sources
 * are added without copying, so their bytes must stay alive until close.
 */
#include "korvanel/dawproject/package_zip.h"

#include <zip.h>

#include <set>
#include <system_error>

#include "korvanel/dawproject/entry_path.h"

namespace korvanel::dawproject {
namespace {

// A DOS date packs the year offset from 1980 at bit 9, the month at bit 5 and the day at bit 0.
// Offset 0, month 1 and day 1 give 0x0021.
constexpr std::uint16_t kDosDate1980 = 0x0021;  // 1980-01-01
constexpr std::uint16_t kDosTimeMidnight = 0;
// An octal regular-file type with rw-r--r--, shifted below into the high 16 bits of the external
// attributes.
constexpr zip_uint32_t kRegularFileMode = 0100644;
constexpr zip_int32_t kDeflateLevel = 6;

// What the archive may hold at most per entry beyond its bytes: local and central headers
// with the name twice, and deflate's worst-case growth (5 bytes per stored block of 16 KiB).
std::uint64_t entry_bound(std::string_view name, std::uint64_t size) {
  // 30 and 46 are the fixed sizes of the local and central headers. For example, a 100-byte
  // "project.xml" (11 characters) bounds to 100 + 5 + 30 + 46 + 22 = 203 bytes.
  return size + (size / 16'000 + 1) * 5 + 30 + 46 + 2 * name.size();
}

std::string zip_error_text(zip_error_t* error) {
  return zip_error_strerror(error);
}

std::string zip_code_text(int code) {
  zip_error_t error;
  // A temporary error object is built from zip_open's code only to get its text, and is freed
  // right after.
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

class ZipArchive {
 public:
  explicit ZipArchive(zip_t* archive) : archive_(archive) {}
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  // zip_discard drops every pending entry and writes nothing.
  ~ZipArchive() {
    if (archive_ != nullptr) zip_discard(archive_);
  }

  zip_t* get() const { return archive_; }
  std::string error_text() const { return zip_error_text(zip_get_error(archive_)); }

  daw::Status close() {
    // On failure archive_ stays set, so the destructor still discards the handle.
    if (zip_close(archive_) != 0) return daw::fail(error_text());
    archive_ = nullptr;
    return {};
  }

 private:
  zip_t* archive_;
};

class EntryAdder {
 public:
  explicit EntryAdder(ZipArchive& archive) : archive_(archive) {}

  daw::Status add(std::string_view name, const DawprojectPackageFile* file,
                  std::string_view bytes) {
    auto checked = check_dawproject_entry_path(name);
    if (!checked) return daw::fail(std::move(checked).error());
    // Names compare byte for byte; each one is recorded before its source is created.
    if (!names_.emplace(name).second) {
      return daw::fail("duplicate DAWproject ZIP entry: " + std::string(name));
    }
    zip_t* za = archive_.get();
    zip_source_t* source = nullptr;
    if (file != nullptr && file->source_file) {
      // Offset 0 with the measured size, so libzip reads exactly the byte count that was checked
      // against the 4 GiB bound.
      source = zip_source_file(za, file->source_file->c_str(), 0,
                               static_cast<zip_int64_t>(file->source_size));
    } else {
      // With freep set to 0, libzip does not take the bytes. They must outlive close(), which is
      // when they are read.
      source = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    }
    if (source == nullptr) return daw::fail(archive_.error_text());
    const std::string entry_name(name);
    // The copy gives a null-terminated name, and ZIP_FL_ENC_UTF_8 marks it as UTF-8.
    const zip_int64_t index = zip_file_add(za, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // A source that zip_file_add did not take is still ours to free.
      zip_source_free(source);
      return daw::fail(archive_.error_text());
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za, at, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_dostime(za, at, kDosTimeMidnight, kDosDate1980, 0) != 0 ||
        zip_file_set_external_attributes(za, at, 0, ZIP_OPSYS_UNIX, kRegularFileMode << 16) != 0) {
      // Once added, the source belongs to the archive, so no cleanup is needed here.
      return daw::fail(archive_.error_text());
    }
    return {};
  }

 private:
  ZipArchive& archive_;
  std::set<std::string, std::less<>> names_;
};

}  // namespace

daw::Status write_dawproject_entries(const std::filesystem::path& archive_path,
                                     std::string_view project_xml,
                                     std::optional<std::string_view> metadata_xml,
                                     const std::vector<DawprojectPackageFile>& files) {
  // The sizes are known before a byte is written, so an archive that would need ZIP64 is
  // refused up front.
  std::uint64_t total = 22;  // end of central directory
  auto count = [&](std::string_view name, std::uint64_t size) -> daw::Status {
    // The >= also refuses exactly 0xFFFFFFFF, the value ZIP reserves to signal ZIP64 fields.
    if (size >= kDawprojectZipMaxBytes) {
      return daw::fail("DAWproject ZIP entry is larger than 4 GiB: " + std::string(name));
    }
    total += entry_bound(name, size);
    return {};
  };
  if (auto ok = count("project.xml", project_xml.size()); !ok) return ok;
  if (metadata_xml) {
    if (auto ok = count("metadata.xml", metadata_xml->size()); !ok) return ok;
  }
  for (const DawprojectPackageFile& file : files) {
    if (auto ok = count(file.entry_name, file.size()); !ok) return ok;
  }
  // The total is the end record plus each entry's bound, so this check covers the names, the
  // headers and compression growth.
  if (total >= kDawprojectZipMaxBytes) {
    return daw::fail("DAWproject package would be larger than 4 GiB");
  }

  int open_error = 0;
  // ZIP_TRUNCATE starts from an empty archive even when a file already exists at the path.
  zip_t* opened = zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
  if (opened == nullptr) return daw::fail(zip_code_text(open_error));
  ZipArchive archive(opened);
  EntryAdder adder(archive);

  if (auto ok = adder.add("project.xml", nullptr, project_xml); !ok) return ok;
  if (metadata_xml) {
    if (auto ok = adder.add("metadata.xml", nullptr, *metadata_xml); !ok) return ok;
  }
  for (const DawprojectPackageFile& file : files) {
    // For streamed files this view is empty and unused, since add prefers source_file.
    const std::string_view bytes(reinterpret_cast<const char*>(file.bytes.data()),
                                 file.bytes.size());
    if (auto ok = adder.add(file.entry_name, &file, bytes); !ok) return ok;
  }
  // libzip writes a temporary file of its own beside the archive and renames it into place
  // only when every entry is written; a failure removes it.
  if (auto closed = archive.close(); !closed) {
    std::error_code ignored;
    // After a failed close, whatever sits at archive_path is removed, including a file that was
    // there before the call.
    std::filesystem::remove(archive_path, ignored);
    return closed;
  }
  return {};
}

}  // namespace korvanel::dawproject
