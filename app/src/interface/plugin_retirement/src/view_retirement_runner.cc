/*
 * Formats the error text for a retirement that a concurrent runtime change superseded, appending
 * the reason in parentheses.
 */
#include "korvanel/interface/plugin_retirement/view_retirement_runner.h"

namespace korvanel::interface::plugin_retirement {

std::string superseded_text(std::string_view reason) {
  return "plugin view retirement was superseded by a concurrent runtime change (" +
         std::string(reason) + ")";
}

}  // namespace korvanel::interface::plugin_retirement
