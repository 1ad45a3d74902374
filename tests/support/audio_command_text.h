#pragma once

// Audio commands as short texts, so a test can compare whole command lists in one line:
//   "volume n=… db=-6", "mute key=t1 on", "sends n=… [1/1/r2/post]", "output n=… folder 3",
//   "input route track:t1 2:t2 source set", "attach track:t1 key=t1", "tap return slot 3",
//   "insert effect track:t1", "insert midi 4242 slot 0", "reserve midi 4242 slot 1",
//   "bypass effect master slot 2 on", "bypass instrument 4242 off",
//   "reorder effects folder0 [2 0 1]", "remove midi 4242 slot 0".
// Node ids print as "master", "return3", "folder0" or "track:<id>" when the test names them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvanel/runtime/engine_fwd.h"

namespace daw::mixer {
struct NodeRecord;
}

namespace korvanel::testing {

class CommandText {
 public:
  // Names `node` as `name` in the texts.
  void name(std::uint64_t node, std::string text) { names_[node] = std::move(text); }

  std::string node(std::uint64_t id) const;

  std::string operator()(const runtime::AudioCommand& command) const;

  // A node's input record: "none", or its tag with its key text ("2:t2").
  static std::string record(const std::optional<daw::mixer::NodeRecord>& record);

  std::vector<std::string> operator()(const std::vector<runtime::AudioCommand>& list) const;

 private:
  std::map<std::uint64_t, std::string> names_;
};

}  // namespace korvanel::testing
