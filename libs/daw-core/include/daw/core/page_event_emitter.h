#pragma once

// Where events for the page go: the application handle implements it; workers (meters, stem
// progress) and tests hold one without knowing the shell.

#include <string_view>

#include "daw/core/expected.h"

namespace daw {

class PageEventEmitter {
 public:
  virtual ~PageEventEmitter() = default;
  // Sends event `name` with its payload (compact JSON text) to the page.
  virtual Status emit(std::string_view name, std::string_view payload_json) = 0;
};

}  // namespace daw
