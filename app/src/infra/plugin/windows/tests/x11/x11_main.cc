// The editor window tests need a display (tests/support/with_xvfb.sh gives them one) and GTK on X11.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "fake_plugin_view.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  (void)korvanel::testing::FakeViewFactory::main_thread_id();
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no X display: run under tests/support/with_xvfb.sh\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
