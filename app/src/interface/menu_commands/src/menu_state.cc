/*
 * Holds the menu's language and Open Recent list behind one mutex and turns them into an installed
 * menu bar, rendering on the main thread whichever thread calls. The two command bodies look the
 * state up through the application handle and forward their argument to a setter, which stores it
 * and then rebuilds.
 */
#include "korvanel/interface/menu/menu_state.h"

#include <utility>

#include "korvanel/platform/main_thread_reply.h"
#include "korvanel/interface/menu/menu_commands.h"
#include "korvanel/interface/dispatch/state_registry.h"

namespace korvanel::interface::menu {

MenuState::MenuState(std::string app_name, std::shared_ptr<platform::MainThreadDispatcher> main_thread,
                     Renderer renderer)
    : app_name_(std::move(app_name)),
      main_thread_(std::move(main_thread)),
      renderer_(std::move(renderer)) {}

daw::Status MenuState::set_recent_projects(std::vector<RecentItem> items) {
  // The previous list is moved out here so it is destroyed when the function returns, after the
  // lock is released, instead of while the lock is held.
  std::vector<RecentItem> old;
  {
    const std::lock_guard lock(mutex_);
    old.swap(recent_);
    recent_ = std::move(items);
  }
  return build_native_menu();
}

daw::Status MenuState::set_language(std::string language) {
  {
    const std::lock_guard lock(mutex_);
    language_ = std::move(language);
  }
  return build_native_menu();
}

daw::Status MenuState::build_native_menu() {
  // The lock stays held through rendering, including the wait for the main thread, which
  // serialises rebuilds so each installs the values current when it began.
  const std::lock_guard lock(mutex_);
  MenuBarModel model = build_menu_model(language_, recent_, app_name_);
  // On the main thread the renderer runs directly; posting and waiting there would wait on the
  // very thread that has to run the task.
  if (main_thread_->is_main_thread()) return renderer_(model);
  auto answer = platform::post_and_wait<daw::Status>(
      *main_thread_, [this, model = std::move(model)](platform::MainThreadReply<daw::Status> reply) mutable {
        reply.send(renderer_(model));
      });
  // Only a failure to reach the main thread gets the "native menu: " prefix; a renderer failure
  // comes back unchanged in *answer.
  if (!answer) return daw::fail("native menu: " + answer.error().text);
  return std::move(*answer);
}

std::string MenuState::language() const {
  const std::lock_guard lock(mutex_);
  return language_;
}

std::vector<RecentItem> MenuState::recent_items() const {
  const std::lock_guard lock(mutex_);
  return recent_;
}

daw::Status set_recent_projects_body(std::vector<RecentItem> items,
                                     interface::dispatch::AppHandle& app) {
  // Without a registered MenuState the command fails with kMenuNotInstalled and nothing is stored.
  MenuState* state = app.states().find<MenuState>();
  if (state == nullptr) return daw::fail(std::string(kMenuNotInstalled));
  return state->set_recent_projects(std::move(items));
}

daw::Status set_native_menu_language_body(std::string language,
                                          interface::dispatch::AppHandle& app) {
  MenuState* state = app.states().find<MenuState>();
  if (state == nullptr) return daw::fail(std::string(kMenuNotInstalled));
  return state->set_language(std::move(language));
}

}  // namespace korvanel::interface::menu
