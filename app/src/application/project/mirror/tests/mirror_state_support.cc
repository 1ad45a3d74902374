/*
 * Builds the mirror tests' starting point: the fixture project read from the test data directory,
 * a mirror holding it, and delta batches wrapped around a JSON changes array. A read failure is
 * recorded as a non-fatal test failure and replaced by a default-constructed record, so the test
 * can go on.
 */
#include "mirror_state_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "daw/core/json/io.h"
#include "json_read_support.h"

namespace korvanel::mirror::testing {

std::string fixture_text(const std::string& name) {
  // A file that cannot be opened yields empty text.
  std::ifstream file(std::string(KORVANEL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

project::Project read_project(std::string_view text) {
  auto project = daw::json::read_text<project::Project>(text);
  if (!project) ADD_FAILURE() << project.error();
  return project ? std::move(project).value() : project::Project{};
}

project::Project fixture_project() {
  return read_project(fixture_text());
}

ProjectDeltaBatch batch_of(std::string_view changes, std::uint64_t base,
                           std::string_view transaction) {
  // For example, base 7 gives "baseRevision": 7 and "revision": 8; the protocol version is fixed
  // at 2.
  const std::string text = R"({"protocolVersion": 2, "projectSessionId": ")" +
                           std::string(kSession) + R"(", "transactionId": ")" +
                           std::string(transaction) + R"(", "baseRevision": )" +
                           std::to_string(base) + R"(, "revision": )" + std::to_string(base + 1) +
                           R"(, "changes": )" + std::string(changes) + "}";
  // Read in parsed mode, the way the page sends a batch; a failure prints the full text after the
  // error.
  auto batch = korvanel::testing::read_in<ProjectDeltaBatch>(daw::json::ReadMode::parsed, text);
  if (!batch) ADD_FAILURE() << batch.error() << "\n" << text;
  return batch ? std::move(batch).value() : ProjectDeltaBatch{};
}

ProjectMirror fixture_mirror(std::uint64_t revision) {
  return ProjectMirror::from_snapshot(std::string(kSession), revision, fixture_project());
}

std::string track_ids(const project::Project& project) {
  std::string ids;
  // The ids are joined without separators, so the fixture's tracks give "ABC".
  for (const auto& track : project.model.tracks)
    ids += project::track_id(track);
  return ids;
}

}  // namespace korvanel::mirror::testing
