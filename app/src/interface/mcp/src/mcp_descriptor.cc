/*
 * Writes and clears the descriptor file through which agents find the bridge. Its JSON goes into a
 * fresh owner-only temporary that replaces the file whole. A file left over is removed unless it
 * names another live process.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <sstream>

#include "daw/core/atomic_file.h"
#include "daw/core/json/io.h"
#include "daw/core/os_error.h"
#include "korvanel/mcp/mcp_bridge.h"
#include "korvanel/platform/process_leftovers.h"

namespace korvanel::mcp {

namespace fs = std::filesystem;

namespace {

// Makes temporary names unique among threads of one process; the pid in the name keeps processes
// apart.
std::atomic<std::uint64_t> g_temporary_counter{0};

// Whether `pid` names a running process other than this one.
bool is_other_live_process(std::uint32_t pid) {
  // Zero and this process's own pid count as not live, so a file naming this process is treated as
  // left over and removed.
  if (pid == 0 || pid == static_cast<std::uint32_t>(::getpid())) return false;
  // A pid too large for pid_t cannot name a process, so it is treated as not running instead of
  // being cast.
  if (pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  return platform::process_runs(static_cast<pid_t>(pid));
}

}  // namespace

std::string mcp_descriptor_text(const McpBridgeDescriptor& descriptor) {
  return daw::json::to_pretty(descriptor);
}

daw::Status write_mcp_descriptor(const fs::path& path, const McpBridgeDescriptor& descriptor) {
  const std::string text = mcp_descriptor_text(descriptor);
  // The token is a secret: the file is this user's alone from its first byte, and it
  // replaces the old one whole.
  const fs::path temporary =
      path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                            "-" + std::to_string(g_temporary_counter.fetch_add(1)));
  // O_EXCL fails on an existing name instead of reusing a file with other permissions; mode 0600
  // holds before any byte is written.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return daw::fail("write mcp descriptor: " + daw::os_error_text(errno));
  ::close(fd);
  auto replaced =
      daw::replace_file_atomically(path, temporary, text, daw::OnFailure::remove_temporary);
  if (!replaced) {
    return daw::fail("write mcp descriptor: " + daw::os_error_text(replaced.error().error));
  }
  return {};
}

daw::Status cleanup_stale_mcp_descriptor(const fs::path& app_data_folder) {
  const fs::path path = app_data_folder / kMcpDescriptorFileName;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};  // nothing left behind
  std::ostringstream text;
  text << in.rdbuf();
  // A file whose JSON cannot be read counts as left over and is removed, like one whose process
  // has ended.
  if (auto descriptor = daw::json::read_text<McpBridgeDescriptor>(text.str());
      descriptor && is_other_live_process(descriptor->pid)) {
    return {};  // another instance's running bridge
  }
  std::error_code error;
  // remove returns false without an error when the file is already gone, which is not a failure.
  if (!fs::remove(path, error) && error) {
    return daw::fail("remove stale mcp descriptor: " + daw::os_error_text(error));
  }
  return {};
}

}  // namespace korvanel::mcp
