#include "korvanel/persistence/project_checksum.h"

#include <gtest/gtest.h>

#include <string>

#include "daw/core/json/io.h"
#include "daw/core/sha256.h"

namespace korvanel::persistence {
namespace {

project::Project sample_project() {
  project::Project project;
  project.model = project::ProjectModel::new_default();
  project.extras.id = "5b0c8a52-4a55-4f5e-9f2d-0c6a1c3e7d11";
  return project;
}

TEST(ProjectChecksumTest, IsTheDigestOfTheCompactForm) {
  const project::Project project = sample_project();
  const std::string checksum = project_checksum(project);
  EXPECT_EQ(checksum, daw::sha256_hex(daw::json::to_compact(project)));
  ASSERT_EQ(checksum.size(), 64u);
  EXPECT_EQ(checksum.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ProjectChecksumTest, AProjectLargerThanOneDigestPieceGivesTheSameDigest) {
  project::Project project = sample_project();
  // Several hundred kilobytes of text: the digest is fed in more than one piece.
  project.extras.notes = std::string(900 * 1024, 'n') + "\"\\\n end";
  const std::string compact = daw::json::to_compact(project);
  ASSERT_GT(compact.size(), 900u * 1024);
  EXPECT_EQ(project_checksum(project), daw::sha256_hex(compact));
}

TEST(ProjectChecksumTest, EqualProjectsGiveEqualChecksums) {
  const project::Project project = sample_project();
  const project::Project copy = project;
  EXPECT_EQ(project_checksum(project), project_checksum(project));
  EXPECT_EQ(project_checksum(project), project_checksum(copy));

  // Read back from its own text, the project is the same document.
  auto read_back = daw::json::read_text<project::Project>(daw::json::to_pretty(project));
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(project_checksum(*read_back), project_checksum(project));
}

TEST(ProjectChecksumTest, AnyChangeChangesTheChecksum) {
  const project::Project base = sample_project();
  const std::string base_checksum = project_checksum(base);
  const auto changes = {
      +[](project::Project& p) { p.model.bpm = 121.0f; },
      +[](project::Project& p) { p.model.name = "Untitled "; },
      +[](project::Project& p) { p.model.tempo_map[0].id = "other"; },
      +[](project::Project& p) { p.extras.id.clear(); },
      +[](project::Project& p) { p.model.tracks.pop_back(); },
      +[](project::Project& p) { p.model.mixer_routing.outputs["__master__"] = "alt"; },
  };
  for (const auto change : changes) {
    project::Project changed = base;
    change(changed);
    EXPECT_NE(project_checksum(changed), base_checksum) << daw::json::to_compact(changed);
  }
}

}  // namespace
}  // namespace korvanel::persistence
