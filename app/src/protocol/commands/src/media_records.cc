/*
 * Reads the arguments of three media commands: building a collect plan, searching for relink
 * candidates, and collecting everything then saving. Each reader takes its keys one at a time from
 * the invoke arguments and returns the first error it meets, so later keys are never read. The
 * order of the reads therefore decides which error is reported when several keys are wrong.
 */
#include "korvanel/protocol/media_records.h"

#include "korvanel/protocol/document_arguments.h"

namespace korvanel::protocol {

using daw::json::read_command_argument;
using daw::json::read_optional_command_argument;
using RefList = std::vector<project::AudioFileRef>;

// Both the project path and the list of audio file references are required.
daw::Result<BuildCollectPlanArgs> read_build_collect_plan_args(
    const daw::json::InvokeArguments& arguments) {
  constexpr std::string_view command = kBuildCollectPlanCommand;
  auto project_path = read_command_argument<std::string>(command, "projectPath", arguments);
  if (!project_path) return daw::fail(std::move(project_path).error());
  auto refs = read_command_argument<RefList>(command, "refs", arguments);
  if (!refs) return daw::fail(std::move(refs).error());
  return BuildCollectPlanArgs{std::move(project_path).value(), std::move(refs).value()};
}

daw::Result<SearchRelinkCandidatesArgs> read_search_relink_candidates_args(
    const daw::json::InvokeArguments& arguments) {
  constexpr std::string_view command = kSearchRelinkCandidatesCommand;
  // The refs are read before the directory, so when both are bad the error for refs is the one
  // returned.
  auto refs = read_command_argument<RefList>(command, "refs", arguments);
  if (!refs) return daw::fail(std::move(refs).error());
  auto directory = read_command_argument<std::string>(command, "directory", arguments);
  if (!directory) return daw::fail(std::move(directory).error());
  return SearchRelinkCandidatesArgs{std::move(refs).value(), std::move(directory).value()};
}

daw::Result<CollectAllAndSaveArgs> read_collect_all_and_save_args(
    const daw::json::InvokeArguments& arguments) {
  constexpr std::string_view command = kCollectAllAndSaveCommand;
  auto target = read_command_argument<std::string>(command, "targetProjectPath", arguments);
  if (!target) return daw::fail(std::move(target).error());
  // The source path is optional, so a missing key gives none rather than an error; a value that is
  // present but fails to read still stops the reader.
  auto source =
      read_optional_command_argument<std::string>(command, "sourceProjectPath", arguments);
  if (!source) return daw::fail(std::move(source).error());
  // The project model is read last, through the shared project argument reader.
  auto document = project_model_from_command_arg(command, arguments);
  if (!document) return daw::fail(std::move(document).error());
  return CollectAllAndSaveArgs{std::move(target).value(), std::move(source).value(),
                               std::move(document).value()};
}

}  // namespace korvanel::protocol
