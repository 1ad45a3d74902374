/*
 * Builds ZIP packages for the import tests. write_zip turns a list of ZipEntrySpec values into an
 * archive through libzip. patch_entry then edits the archive's raw bytes to overwrite a checksum,
 * size or method field that libzip keeps consistent on its own. read_bytes and write_bytes move
 * the whole archive as one string between those steps, and put_u32 and get_u32 read and write its
 * little-endian fields. Patching must come after write_zip, because it edits the file that is
 * already on disk.
 */
#pragma once

// Packages made by the tests: libzip writes them, and raw byte patches make what libzip will
// not write (sizes and checksums that lie).

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_dir.h"

namespace korvanel::dawproject::testing {

namespace fs = std::filesystem;
using korvanel::testing::ScratchDir;

inline constexpr std::string_view kMinimalProjectXml =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<Project version="1.0"><Application name="Test" version="1"/><Structure/></Project>)";

// Each builder method takes an rvalue, sets one flag and moves the spec out, so calls chain on a
// temporary, as in ZipEntrySpec("a.wav", data).stored().encrypted().
struct ZipEntrySpec {
  std::string name;
  std::string bytes;
  bool store = false;
  std::optional<std::pair<std::uint8_t, std::uint32_t>> attributes;  // host system, attributes
  bool encrypt = false;
  bool directory = false;
  bool raw_name = false;  // the name's bytes as they stand, no UTF-8 flag

  ZipEntrySpec(std::string entry_name, std::string entry_bytes = {})
      : name(std::move(entry_name)), bytes(std::move(entry_bytes)) {}
  ZipEntrySpec stored() && {
    store = true;
    return std::move(*this);
  }
  ZipEntrySpec with_attributes(std::uint8_t host, std::uint32_t value) && {
    attributes = {{host, value}};
    return std::move(*this);
  }
  ZipEntrySpec encrypted() && {
    encrypt = true;
    return std::move(*this);
  }
  ZipEntrySpec as_directory() && {
    directory = true;
    return std::move(*this);
  }
  ZipEntrySpec with_raw_name() && {
    raw_name = true;
    return std::move(*this);
  }
};

// Writes the entries into a new archive at `path`.
inline void write_zip(const fs::path& path, const std::vector<ZipEntrySpec>& entries) {
  int error = 0;
  // ZIP_TRUNCATE makes each call replace any archive already at the path rather than add to it.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // A fatal assertion returns only from write_zip, so the calling test goes on with whatever is on
  // disk.
  ASSERT_NE(archive, nullptr) << error;
  for (const ZipEntrySpec& entry : entries) {
    zip_int64_t index = -1;
    if (entry.directory) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // A freep of 0 leaves the buffer owned by the entry, which the caller's vector keeps alive
      // through zip_close, where libzip writes the data.
      zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
      ASSERT_NE(source, nullptr);
      index =
          zip_file_add(archive, entry.name.c_str(), source,
                       ZIP_FL_OVERWRITE | (entry.raw_name ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8));
      // A failed add leaves the source with the caller, so it is freed here.
      if (index < 0) zip_source_free(source);
    }
    ASSERT_GE(index, 0) << zip_strerror(archive);
    const auto at = static_cast<zip_uint64_t>(index);
    if (!entry.directory) {
      // Directories get no method, and files are deflated unless stored() was asked for.
      ASSERT_EQ(
          zip_set_file_compression(archive, at, entry.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0), 0);
    }
    if (entry.attributes) {
      ASSERT_EQ(zip_file_set_external_attributes(archive, at, 0, entry.attributes->first,
                                                 entry.attributes->second),
                0);
    }
    if (entry.encrypt) {
      // Every encrypted entry uses AES-256 with the same fixed password.
      ASSERT_EQ(zip_file_set_encryption(archive, at, ZIP_EM_AES_256, "secret"), 0)
          << zip_strerror(archive);
    }
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

inline std::string read_bytes(const fs::path& path) {
  return ScratchDir::read(path);
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Writes least significant byte first, as ZIP header fields are stored: 0x1E written at 26 puts 1E
// 00 00 00 at bytes 26..29.
inline void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Walks from the high byte down so the shifts rebuild little-endian order, so bytes 1E 00 00 00
// read back as 30.
inline std::uint32_t get_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// Field offsets of the local and central headers: crc, compressed size, size; name length;
// name start.
struct HeaderLayout {
  std::string_view signature;
  // Offsets count from the start of the signature.
  std::size_t method, crc, compressed, size, name_length, name;
};
inline constexpr HeaderLayout kLocalHeader{"PK\x03\x04", 8, 14, 18, 22, 26, 30};
inline constexpr HeaderLayout kCentralHeader{"PK\x01\x02", 10, 16, 20, 24, 28, 46};

// Rewrites one field of the named entry in both of its headers: the 32-bit checksum or size,
// or the 16-bit compression method.
enum class HeaderField { crc, size, method };
inline void patch_entry(const fs::path& path, std::string_view name, HeaderField field,
                        std::uint32_t value) {
  std::string bytes = read_bytes(path);
  int patched = 0;
  for (const HeaderLayout& layout : {kLocalHeader, kCentralHeader}) {
    // Every occurrence of the signature is tried, including ones inside file data; only those
    // followed by exactly this name are patched.
    for (std::size_t at = bytes.find(layout.signature); at != std::string::npos;
         at = bytes.find(layout.signature, at + 1)) {
      // The name length is 16 bits, and the upper half of this 32-bit read is the next field,
      // hence the mask.
      const std::size_t length = get_u32(bytes, at + layout.name_length) & 0xFFFF;
      if (std::string_view(bytes).substr(at + layout.name, length) != name) continue;
      if (field == HeaderField::method) {
        // The method is a 16-bit field, written low byte first.
        bytes[at + layout.method] = static_cast<char>(value & 0xFF);
        bytes[at + layout.method + 1] = static_cast<char>((value >> 8) & 0xFF);
      } else {
        put_u32(bytes, at + (field == HeaderField::crc ? layout.crc : layout.size), value);
      }
      ++patched;
    }
  }
  // Exactly one local and one central header must match; a duplicated name, or file bytes that
  // look like a matching header, fails the test before anything is rewritten.
  ASSERT_EQ(patched, 2);
  write_bytes(path, bytes);
}

}  // namespace korvanel::dawproject::testing
