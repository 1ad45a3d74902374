/*
 * Assembles the fixed application context: configuration with one main window, package metadata,
 * the default window icon, the page permission table, and the assets passed in. The version and
 * URL parsers end the program through daw::fatal on any malformed text.
 * build_context_on_own_thread runs generate_context on a pthread with an 8 MiB stack, joins it,
 * and exits with status 101 if the thread cannot start or the build throws.
 */
#include "korvanel/bootstrap/app_context.h"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "daw/core/fatal.h"
#include "korvanel/platform/app_identity.h"

namespace korvanel::bootstrap {
namespace {

// Only constants are parsed here: a failure is a broken build.
[[noreturn]] void bad_constant(std::string_view what, std::string_view text) {
  daw::fatal("application context: constant " + std::string(what) +
             " does not parse: " + std::string(text));
}

// The whole part must be digits: "4x" stops early and fails, an empty part (as in "1..2") fails,
// and a value beyond uint32 gives an error.
std::uint32_t parse_number(std::string_view part, std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || error != std::errc() || end != part.data() + part.size()) {
    bad_constant("version", text);
  }
  return value;
}

WindowSettings main_window_settings() {
  WindowSettings window;
  window.label = std::string(kMainWindowLabel);
  window.page = "index.html";
  window.title = "korvanel";
  window.width = 1280;
  window.height = 800;
  window.min_width = 720;
  window.min_height = 480;
  return window;
}

}  // namespace

SemanticVersion parse_version(std::string_view text) {
  const std::size_t first = text.find('.');
  const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) bad_constant("version", text);
  return {parse_number(text.substr(0, first), text),
          parse_number(text.substr(first + 1, second - first - 1), text),
          parse_number(text.substr(second + 1), text)};
}

UrlParts parse_url(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) bad_constant("URL", text);
  UrlParts url;
  url.scheme = std::string(text.substr(0, scheme_end));
  std::string_view rest = text.substr(scheme_end + 3);
  const std::size_t path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  url.path = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), url.port);
    if (port.empty() || error != std::errc() || end != port.data() + port.size()) {
      bad_constant("URL", text);
    }
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) bad_constant("URL", text);
  url.host = std::string(authority);
  return url;
}

// Icons are compared by their bytes, since a span has no equality operator.
bool ApplicationContext::operator==(const ApplicationContext& other) const {
  return config == other.config && assets == other.assets && package == other.package &&
         permissions == other.permissions &&
         window_icon.size() == other.window_icon.size() &&
         std::memcmp(window_icon.data(), other.window_icon.data(), window_icon.size()) == 0;
}

ApplicationContext generate_context(EmbeddedAssetSet assets) {
  AppConfiguration config;
  config.product_name = "korvanel";
  config.version = "0.2.4";
  config.identifier = std::string(platform::kAppIdentifier);
  config.windows.push_back(main_window_settings());
  config.dev_server = parse_url("http://localhost:1420/");
  config.frontend_dist = "../../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};

  PackageMetadata package;
  package.product_name = "korvanel";
  package.version = parse_version("0.2.4");
  package.authors = "you";
  package.description = "korvanel \u2014 MIDI-only DAW with code-driven note generation";
  package.package_name = "korvanel";

  // The span points into the array that default_window_icon returns, so the context holds no copy
  // and those bytes must outlive it.
  const WindowIcon& icon = default_window_icon();
  return ApplicationContext{std::move(config), std::move(assets),
                            std::span<const std::uint8_t>(icon.data(), icon.size()),
                            std::move(package),
                            PagePermissionChecker(build_page_permission_table())};
}

ApplicationContext context_thread_body(EmbeddedAssetSet assets) {
  return generate_context(std::move(assets));
}

namespace {

struct ContextThread {
  EmbeddedAssetSet assets;
  std::optional<ApplicationContext> context;
  bool failed = false;
};

// Every exception is caught, so none leaves the thread; a failure is only recorded in the flag for
// the joining thread to read.
void* run_context_thread(void* raw) {
  auto* job = static_cast<ContextThread*>(raw);
  // Named from inside: naming another thread goes through a file under /proc.
  pthread_setname_np(pthread_self(), "kvl-app-context");
  try {
    job->context.emplace(context_thread_body(job->assets));
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// _Exit skips atexit handlers and static destructors and does not flush streams, hence the
// explicit flush first.
[[noreturn]] void stop_start_up(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

ApplicationContext build_context_on_own_thread(EmbeddedAssetSet assets) {
  // The thread gets a pointer to this job, which is valid because the join happens before this
  // frame ends.
  ContextThread job{std::move(assets), std::nullopt, false};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread{};
  // The thread is created only if setting the stack size succeeded; either error code ends up in
  // the message.
  if (error == 0) error = pthread_create(&thread, &attributes, &run_context_thread, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    stop_start_up("unable to create thread with 8MiB stack: " + std::string(std::strerror(error)));
  }
  pthread_join(thread, nullptr);
  // Checking for a missing context as well covers a thread that returned without recording either
  // result.
  if (job.failed || !job.context) {
    stop_start_up("[shell] the generated application context panicked during its creation");
  }
  return std::move(*job.context);
}

}  // namespace korvanel::bootstrap
