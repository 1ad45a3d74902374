#pragma once

// Why a plug-in scan run failed. The display texts are what the scan's completion event
// carries as its error.

#include <cstdint>
#include <string>
#include <utility>

namespace korvanel::infra::plugin {

class PluginScanError {
 public:
  enum class Kind : std::uint8_t {
    Cancelled,        // "cancelled"
    DiscoveryLimit,   // "<code>:<limit>", e.g. "discovery_entry_limit:200000"
    DiscoveryFailed,  // the message itself
    CacheCommit,      // "cache-commit:<message>"
    ShutdownTimeout,  // "shutdown-timeout:<run id>:<phase>"
  };

  static PluginScanError cancelled() { return PluginScanError(Kind::Cancelled); }
  static PluginScanError discovery_limit(std::string code, std::uint64_t limit);
  static PluginScanError discovery_failed(std::string message);
  static PluginScanError cache_commit(std::string message);
  static PluginScanError shutdown_timeout(std::uint64_t run_id, std::string phase);

  Kind kind() const { return kind_; }
  // The limit's code, the message or the phase text.
  const std::string& text() const { return text_; }
  // The limit, or the run id.
  std::uint64_t number() const { return number_; }

  std::string to_string() const;

  bool operator==(const PluginScanError&) const = default;

 private:
  explicit PluginScanError(Kind kind, std::string text = {}, std::uint64_t number = 0)
      : kind_(kind), text_(std::move(text)), number_(number) {}

  Kind kind_;
  std::string text_;
  std::uint64_t number_ = 0;
};

}  // namespace korvanel::infra::plugin
