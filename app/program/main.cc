// The korvanel program: the plug-in probe child when started with the probe flag first,
// otherwise the workstation with its window and page.

#include "korvanel/bootstrap/process_entry.h"
#include "program_hooks.h"

extern const korvanel::bootstrap::PageAssetTable kvl_page_assets;

int main(int argc, char** argv) {
  korvanel::bootstrap::program_main(argc, argv, kvl_page_assets,
                                    korvanel::program::program_hooks());
}
