#pragma once

// The menu's managed state: the language the page chose and its Open Recent list, under one
// lock, and the rebuild that turns them into the installed menu bar. Each setter stores its
// value, then rebuilds the whole menu; the rebuild holds the lock throughout, so two never
// interleave and each shows the values stored last before it began.
//
// Rendering happens on the main thread: from any other thread the rebuild hands the model to
// the main thread through the dispatcher and waits for its answer.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daw/core/expected.h"
#include "daw/core/json/record.h"
#include "korvanel/platform/main_thread_dispatcher.h"
#include "korvanel/interface/menu/menu_model.h"

namespace korvanel::interface::menu {

class MenuState {
 public:
  // Renders and installs a model; called on the main thread only.
  using Renderer = std::function<daw::Status(const MenuBarModel&)>;

  MenuState(std::string app_name, std::shared_ptr<platform::MainThreadDispatcher> main_thread,
            Renderer renderer);

  daw::Status set_recent_projects(std::vector<RecentItem> items);
  daw::Status set_language(std::string language);
  // Builds the model from the stored values and installs it; the previous menu stays when
  // this fails.
  daw::Status build_native_menu();

  std::string language() const;
  std::vector<RecentItem> recent_items() const;

 private:
  const std::string app_name_;
  const std::shared_ptr<platform::MainThreadDispatcher> main_thread_;
  const Renderer renderer_;

  mutable std::mutex mutex_;
  std::string language_ = "en";
  std::vector<RecentItem> recent_;
};

}  // namespace korvanel::interface::menu
