/*
 * Builds the fixed error texts that are sent back for commands that are unknown, not yet
 * available, missing their managed state, or that panicked.
 */
#include "korvanel/interface/dispatch/frame_texts.h"

namespace korvanel::interface::dispatch {

std::string command_not_found_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not found";
  return text;
}

// Starts with lower-case "command", unlike the not-found text.
std::string command_not_available_text(std::string_view command) {
  std::string text = "command ";
  text += command;
  text += " is not available yet";
  return text;
}

std::string state_not_managed_text(std::string_view command, std::string_view key) {
  std::string text = "state not managed for field `";
  text += key;
  text += "` on command `";
  text += command;
  text += "`. You must call `.manage()` before using this command";
  return text;
}

// For example, ("save", "") gives "command save panicked", and ("save", "disk full") gives
// "command save panicked: disk full".
std::string command_panicked_text(std::string_view command, std::string_view description) {
  std::string text = "command ";
  text += command;
  text += " panicked";
  if (!description.empty()) {
    text += ": ";
    text += description;
  }
  return text;
}

}  // namespace korvanel::interface::dispatch
