#include "korvanel/bootstrap/process_entry.h"

namespace korvanel::bootstrap {

// The plug-in probe child belongs to the plug-in scan. Until it is wired in here, the probe
// path writes nothing and ends with 70, the probe's code for an answer it could not encode.
int run_plugin_scan_probe(int /*argc*/, char** /*argv*/) {
  return 70;
}

}  // namespace korvanel::bootstrap
