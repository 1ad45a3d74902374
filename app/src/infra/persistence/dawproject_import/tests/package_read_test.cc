/*
 * Writes real ZIP packages into scratch directories and runs import_dawproject_job on them. Each
 * test checks that malformed or oversized packages are refused with a set message and that no
 * imports directory appears under the audio folder. Cases cover entry names, types and attributes,
 * duplicates, encryption, compression ratio, size and checksum fields that disagree with the data,
 * ZIP reader failures, entry count, file size, total held bytes, and XML with entity declarations
 * or deep nesting. Header fields are patched after writing to build archives whose metadata
 * contradicts their content.
 */
#include <gtest/gtest.h>

#include <functional>

#include "korvanel/dawproject/dawproject_import.h"
#include "korvanel/dawproject/entry_path.h"
#include "package_test_support.h"

namespace korvanel::dawproject {
namespace {

using namespace korvanel::dawproject::testing;

// Creator system codes from libzip; for Unix entries, the upper 16 bits of the external attributes
// hold the file mode.
constexpr std::uint8_t kUnix = ZIP_OPSYS_UNIX;
constexpr std::uint8_t kDos = ZIP_OPSYS_DOS;

// Defaults to the minimal project XML from the support header.
ZipEntrySpec project_entry(std::string xml = std::string(kMinimalProjectXml)) {
  return {"project.xml", std::move(xml)};
}

// Runs the job on the package and expects the refusal with nothing written.
void expect_refused(const ScratchDir& dir, const fs::path& package, std::string_view text) {
  const fs::path audio = dir / "audio";
  auto result = import_dawproject_job(package, audio);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), text);
  // Imported audio would be written under imports, so its absence shows the refusal came before
  // any write.
  EXPECT_FALSE(fs::exists(audio / "imports"));
}

// Takes the message from the path checker itself, so these rows match its wording without copying
// it.
std::string entry_path_error(std::string_view name) {
  auto checked = check_dawproject_entry_path(name);
  EXPECT_FALSE(checked.has_value()) << name;
  return checked.has_value() ? std::string() : checked.error();
}

struct HostileCase {
  std::string label;
  std::vector<ZipEntrySpec> entries;
  std::string error;
};

TEST(DawprojectPackageRead, HostilePackagesAreRefusedBeforeAnythingIsWritten) {
  const std::string wav(64, 'w');
  // A regular-file mode placed in the upper 16 bits, used by the last row.
  const std::uint32_t regular = 0100644u << 16;
  // Each row pairs a package with the exact refusal. "audio/./a.wav" names the same entry as
  // "audio/a.wav" after normalisation, 24 MiB of zero bytes trip the compression ratio limit, and
  // the raw-name row keeps bytes that are not UTF-8.
  const std::vector<HostileCase> cases = {
      {"parent", {project_entry(), {"../evil.wav", wav}}, entry_path_error("../evil.wav")},
      {"nested parent",
       {project_entry(), {"audio/../../evil.wav", wav}},
       entry_path_error("audio/../../evil.wav")},
      {"absolute", {project_entry(), {"/etc/evil.wav", wav}}, entry_path_error("/etc/evil.wav")},
      {"drive", {project_entry(), {"C:/evil.wav", wav}}, entry_path_error("C:/evil.wav")},
      {"backslash",
       {project_entry(), {"audio\\evil.wav", wav}},
       entry_path_error("audio\\evil.wav")},
      {"directory",
       {project_entry(), ZipEntrySpec("audio/").as_directory()},
       entry_path_error("audio/")},
      {"symlink",
       {project_entry(),
        ZipEntrySpec("audio/link.wav", "/etc/passwd").with_attributes(kUnix, 0120777u << 16)},
       "non-regular DAWproject ZIP entry is unsupported: audio/link.wav"},
      {"fifo",
       {project_entry(), ZipEntrySpec("audio/fifo").with_attributes(kUnix, 0010644u << 16)},
       "non-regular DAWproject ZIP entry is unsupported: audio/fifo"},
      {"dos directory",
       {project_entry(), ZipEntrySpec("audio/folder").with_attributes(kDos, 0x10)},
       "non-regular DAWproject ZIP entry is unsupported: audio/folder"},
      {"duplicate after normalisation",
       {project_entry(), {"audio/a.wav", wav}, {"audio/./a.wav", wav}},
       "duplicate DAWproject ZIP entry: audio/a.wav"},
      {"encrypted",
       {project_entry(), ZipEntrySpec("audio/secret.wav", wav).encrypted()},
       "encrypted DAWproject ZIP entry is unsupported: audio/secret.wav"},
      {"bomb by ratio",
       {project_entry(), {"audio/zeros.wav", std::string(24 << 20, '\0')}},
       "DAWproject ZIP compression ratio limit exceeded: audio/zeros.wav"},
      {"non-utf-8 name",
       {project_entry(), ZipEntrySpec("audio/\xff\xfe.wav", wav).with_raw_name()},
       entry_path_error("audio/\xff\xfe.wav")},
      {"missing project",
       {{"metadata.xml", "<MetaData/>"}},
       "DAWproject ZIP is missing project.xml"},
      {"regular file with unix mode is fine but the xml is not",
       {ZipEntrySpec("project.xml", "<Project/>").with_attributes(kUnix, regular)},
       ""},
  };
  for (const HostileCase& test : cases) {
    SCOPED_TRACE(test.label);
    ScratchDir dir("dawproject-hostile");
    const fs::path package = dir / "package.dawproject";
    write_zip(package, test.entries);
    // An empty expected error only requires some refusal: the Unix regular mode passes the entry
    // checks, and the bare Project element fails later.
    if (test.error.empty()) {
      auto result = import_dawproject_job(package, dir / "audio");
      ASSERT_FALSE(result.has_value());
      EXPECT_FALSE(fs::exists(dir / "audio" / "imports"));
      continue;
    }
    expect_refused(dir, package, test.error);
  }
}

TEST(DawprojectPackageRead, SizesThatLieAndBadChecksumsAreRefused) {
  ScratchDir dir("dawproject-lies");
  const fs::path package = dir / "package.dawproject";
  // Deterministic noise from a linear congruential step, keeping the high byte, so the entry
  // barely compresses and no ratio limit triggers.
  const std::string noise = [] {
    std::string bytes(4096, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes)
      byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    return bytes;
  }();

  write_zip(package, {project_entry(), {"audio/a.wav", noise}});
  // The header now states 4000 bytes for an entry that holds 4096; only the refusal is checked,
  // not its wording.
  patch_entry(package, "audio/a.wav", HeaderField::size, 4000);
  auto lying = import_dawproject_job(package, dir / "audio");
  ASSERT_FALSE(lying.has_value());
  EXPECT_FALSE(lying.error().empty());
  EXPECT_FALSE(fs::exists(dir / "audio" / "imports"));

  // The checksum is checked both for stored entries, which are copied as they are, and for
  // deflated ones.
  for (bool store : {false, true}) {
    SCOPED_TRACE(store ? "stored" : "deflated");
    write_zip(package, {project_entry(), store ? ZipEntrySpec("audio/a.wav", noise).stored()
                                               : ZipEntrySpec("audio/a.wav", noise)});
    patch_entry(package, "audio/a.wav", HeaderField::crc, 0xDEADBEEF);
    auto bad_crc = import_dawproject_job(package, dir / "audio");
    ASSERT_FALSE(bad_crc.has_value());
    EXPECT_NE(bad_crc.error().find("CRC"), std::string::npos) << bad_crc.error();
    EXPECT_FALSE(fs::exists(dir / "audio" / "imports"));
  }
}

// What the ZIP reader refuses reaches the page in the import's forms, with libzip's reason.
TEST(DawprojectPackageRead, ZipReaderFailuresTakeTheImportForms) {
  struct ZipCase {
    std::string label;
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  const std::string noise(4096, 'n');
  const std::vector<ZipCase> cases = {
      {"not a zip", [](const fs::path& p) { write_bytes(p, std::string(512, 'x')); },
       "invalid Zip archive: Not a zip archive"},
      {"truncated",
       [&](const fs::path& p) {
         // Cutting the file in half drops the central directory at its end, so libzip no longer
         // finds an archive.
         write_zip(p, {project_entry(), {"audio/a.wav", noise}});
         std::string bytes = read_bytes(p);
         write_bytes(p, bytes.substr(0, bytes.size() / 2));
       },
       "invalid Zip archive: Not a zip archive"},
      {"bad crc",
       [&](const fs::path& p) {
         write_zip(p, {project_entry(), ZipEntrySpec("audio/a.wav", noise).stored()});
         patch_entry(p, "audio/a.wav", HeaderField::crc, 0xDEADBEEF);
       },
       "invalid Zip archive: CRC error"},
      {"unsupported compression",
       [&](const fs::path& p) {
         write_zip(p, {project_entry(), ZipEntrySpec("audio/a.wav", noise).stored()});
         patch_entry(p, "audio/a.wav", HeaderField::method, 97);  // WavPack
       },
       "compression method not supported: audio/a.wav"},
      {"encrypted",
       [&](const fs::path& p) {
         write_zip(p, {project_entry(), ZipEntrySpec("audio/a.wav", noise).encrypted()});
       },
       "encrypted DAWproject ZIP entry is unsupported: audio/a.wav"},
  };
  for (const ZipCase& test : cases) {
    SCOPED_TRACE(test.label);
    ScratchDir dir("dawproject-zip-forms");
    const fs::path package = dir / "package.dawproject";
    test.make(package);
    expect_refused(dir, package, test.error);
  }
}

TEST(DawprojectPackageRead, EntryCountLimitIsExact) {
  ScratchDir dir("dawproject-count");
  std::vector<ZipEntrySpec> entries = {project_entry()};
  // The project entry plus 4095 empty entries make exactly 4096, which is accepted; one more is
  // refused.
  for (int i = 1; i < 4096; ++i)
    entries.push_back(ZipEntrySpec("e/" + std::to_string(i)).stored());
  const fs::path package = dir / "package.dawproject";
  write_zip(package, entries);
  EXPECT_TRUE(import_dawproject_job(package, dir / "audio").has_value());

  entries.push_back(ZipEntrySpec("e/last").stored());
  write_zip(package, entries);
  expect_refused(dir, package, "DAWproject ZIP has 4097 entries; maximum is 4096");
}

TEST(DawprojectPackageRead, OversizedFileIsRefusedBeforeItIsRead) {
  ScratchDir dir("dawproject-oversized");
  const fs::path package = dir / "package.dawproject";
  write_bytes(package, "");
  fs::resize_file(package, 64ull * 1024 * 1024 + 1);  // sparse: nothing is allocated
  expect_refused(dir, package, "DAWproject package is too large for import (maximum 64 MiB)");

  // A missing package reports the system's no-such-file message unchanged.
  auto missing = import_dawproject_job(dir / "absent.dawproject", dir / "audio");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(DawprojectPackageRead, HeldBytesLimitCountsEveryEntry) {
  ScratchDir dir("dawproject-held");
  const fs::path package = dir / "package.dawproject";
  // Three entries stating 22 MiB each at a plausible ratio: every per-entry limit passes, the
  // sum held in memory does not, and nothing is decompressed to find out.
  std::string noise(64 << 10, '\0');
  // Seeded noise keeps each 64 KiB entry near its real size in the archive, while the patched
  // headers claim far more.
  std::uint32_t state = 7;
  for (char& byte : noise)
    byte = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  std::vector<ZipEntrySpec> entries = {project_entry()};
  for (int i = 0; i < 3; ++i)
    entries.push_back(ZipEntrySpec("audio/" + std::to_string(i) + ".wav", noise));
  write_zip(package, entries);
  // Sizes are patched after writing, so the package on disk stays small.
  for (int i = 0; i < 3; ++i) {
    patch_entry(package, "audio/" + std::to_string(i) + ".wav", HeaderField::size, 22u << 20);
  }
  expect_refused(dir, package, "DAWproject in-memory package size limit exceeded");
}

TEST(DawprojectPackageRead, HostileXmlIsRefusedWithoutExpansion) {
  // Entity definitions that refer to each other in layers, so expanding the Application name would
  // multiply its length many times over.
  const std::string laughs =
      R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">)"
      R"(<!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">)"
      R"(<!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;">)"
      R"(<!ENTITY lol9 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>)"
      R"(<Project version="1.0"><Application name="&lol9;" version="1"/><Structure/></Project>)";
  // An entity that points at a local file outside the package.
  const std::string external =
      R"(<?xml version="1.0"?><!DOCTYPE p [<!ENTITY x SYSTEM "file:///etc/passwd">]>)"
      R"(<Project version="1.0"><Application name="&x;" version="1"/><Structure/></Project>)";
  std::string deep = R"(<Project version="1.0"><Application name="T" version="1"/><Structure>)";
  // 300 nested Track elements.
  for (int i = 0; i < 300; ++i)
    deep += "<Track>";
  for (int i = 0; i < 300; ++i)
    deep += "</Track>";
  deep += "</Structure></Project>";
  for (const std::string& xml : {laughs, external, deep}) {
    ScratchDir dir("dawproject-xml");
    const fs::path package = dir / "package.dawproject";
    write_zip(package, {project_entry(xml)});
    auto result = import_dawproject_job(package, dir / "audio");
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(fs::exists(dir / "audio" / "imports"));
    // The error text must not contain expanded entity content.
    EXPECT_EQ(result.error().find("lol"), std::string::npos) << result.error();
  }
}

}  // namespace
}  // namespace korvanel::dawproject
