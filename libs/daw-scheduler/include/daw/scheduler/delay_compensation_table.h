#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace daw::scheduler {

// Latency in samples per instrument runtime id. The engine rebuilds it whole whenever a
// plug-in's latency changes and hands it to the engine thread; only non-zero latencies are
// stored, and an id the table does not hold has no latency.
class DelayCompensationTable {
 public:
  DelayCompensationTable() = default;
  explicit DelayCompensationTable(std::unordered_map<std::uint64_t, std::uint32_t> latencies)
      : latencies_(std::move(latencies)) {
    std::erase_if(latencies_, [](const auto& entry) { return entry.second == 0; });
  }

  std::uint32_t latency_of(std::uint64_t runtime_id) const {
    const auto found = latencies_.find(runtime_id);
    return found == latencies_.end() ? 0 : found->second;
  }

  // Lets the table stand wherever a latency lookup callable is taken.
  std::uint32_t operator()(std::uint64_t runtime_id) const { return latency_of(runtime_id); }

  bool empty() const { return latencies_.empty(); }

 private:
  std::unordered_map<std::uint64_t, std::uint32_t> latencies_;
};

}  // namespace daw::scheduler
