/*
 * Owns the bridge's lifetime: McpBridgeState keeps the wished settings under one lock and at most
 * one McpBridgeServer under another, and no method here holds both at once. The server holds the
 * descriptor, the stop and write-permission flags shared with the accept thread, and that thread.
 * start binds a loopback listener on a port the system picks, writes the descriptor file with a
 * fresh token, then hands the listener to run_mcp_accept_loop; on a running bridge it only updates
 * write permission and rewrites the file. stop takes the server out under its lock, shuts it down
 * outside it, then waits a bounded time for connections to close.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "daw/core/os_error.h"
#include "daw/core/utf8.h"
#include "daw/core/uuid.h"
#include "korvanel/platform/dir_ops.h"
#include "mcp_bridge_shared.h"

namespace korvanel::mcp {

namespace fs = std::filesystem;

// The running listener: its descriptor, the flags its threads read, the accept thread.
class McpBridgeServer {
 public:
  // The flags sit behind shared pointers because run_mcp_accept_loop receives its own copies of
  // them; write permission starts from the descriptor's value.
  McpBridgeServer(McpBridgeDescriptor descriptor, fs::path descriptor_path)
      : descriptor_(std::move(descriptor)),
        descriptor_path_(std::move(descriptor_path)),
        stop_(std::make_shared<std::atomic<bool>>(false)),
        write_permission_(std::make_shared<std::atomic<bool>>(descriptor_.write_permission)) {}

  // Destruction always shuts down, so dropping a server joins its accept thread and removes its
  // descriptor file.
  ~McpBridgeServer() { shutdown(); }
  McpBridgeServer(const McpBridgeServer&) = delete;
  McpBridgeServer& operator=(const McpBridgeServer&) = delete;

  const McpBridgeDescriptor& descriptor() const { return descriptor_; }
  const fs::path& descriptor_path() const { return descriptor_path_; }

  // Connections read the flag when they forward their next request.
  void set_write_permission(bool allowed) {
    // The release store pairs with the acquire load a connection makes before forwarding; the
    // descriptor copy is what start compares against and writes back to the file.
    write_permission_->store(allowed, std::memory_order_release);
    descriptor_.write_permission = allowed;
  }

  // Call once: assigning to a thread that is still joinable terminates the program. The listener's
  // descriptor now belongs to the accept loop, which closes it when it ends; a failed spawn throws
  // std::system_error, which start catches.
  void run(int listener, const std::shared_ptr<McpBridgeShared>& shared) {
    accept_thread_ = std::thread(run_mcp_accept_loop, listener, descriptor_.token, stop_,
                                 write_permission_, shared);
  }

  // Idempotent: stops the accept thread and removes the descriptor file.
  void shutdown() {
    // Set before the wake-up connection so the leader, woken early, sees the flag on its next
    // test.
    stop_->store(true, std::memory_order_release);
    // A connection wakes a listener that waits in poll at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // If no socket can be made, the leader still sees the flag, only one poll slice later.
    if (fd >= 0) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(descriptor_.port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      ::close(fd);
    }
    // A second call finds the thread already joined and the file already gone, which is why
    // shutdown can run both from stop and from the destructor.
    if (accept_thread_.joinable()) accept_thread_.join();
    std::error_code ignored;
    // The error is ignored: a file that is already gone is the wished result.
    fs::remove(descriptor_path_, ignored);
  }

 private:
  McpBridgeDescriptor descriptor_;
  fs::path descriptor_path_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<bool>> write_permission_;
  std::thread accept_thread_;
};

namespace {

// How long stop and shut-down wait for connection threads to see the stop flag: a read
// slice, a wait slice and a slow peer's write time-out.
constexpr std::chrono::milliseconds kConnectionDrain{1500};

// Owns the listening socket until release hands it on, so every early return from open leaves the
// descriptor for the destructor to close.
class Listener {
 public:
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int release() { return std::exchange(fd_, -1); }

  daw::Result<std::uint16_t> open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return daw::fail("bind mcp bridge: " + daw::os_error_text(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;  // the system picks
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // 128 is the backlog of connections the kernel queues before they are accepted.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 128) != 0) {
      return daw::fail("bind mcp bridge: " + daw::os_error_text(errno));
    }
    // Non-blocking so an accept after poll cannot hang when the pending connection was dropped in
    // between; the accept loop treats EAGAIN as nothing yet.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
      return daw::fail("set mcp bridge nonblocking: " + daw::os_error_text(errno));
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // Reads back the port the system chose for port 0; this is the port the descriptor and
    // shutdown's wake-up connection use.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      return daw::fail("read mcp bridge addr: " + daw::os_error_text(errno));
    }
    return ntohs(bound.sin_port);
  }

 private:
  int fd_ = -1;
};

fs::path descriptor_path_in(const fs::path& app_data_folder) {
  return app_data_folder / kMcpDescriptorFileName;
}

}  // namespace

McpBridgeState::McpBridgeState(daw::PageEventEmitter& page, McpBridgeTimings timings)
    : shared_(std::make_shared<McpBridgeShared>(page, timings)),
      server_("mcp bridge state lock"),
      settings_("mcp bridge settings lock") {}

McpBridgeState::~McpBridgeState() {
  // Shut-down stops the bridge and removes its descriptor: agents must not find an endpoint
  // that no longer answers.
  (void)stop();
}

daw::Result<McpBridgeDescriptor> McpBridgeState::start(const fs::path& app_data_folder,
                                                       bool write_permission) {
  // Records the request as the wish, enabled with this permission; on a fresh start it is written
  // before binding, so a later failure still leaves the settings enabled.
  const auto record_wish = [&]() -> daw::Status {
    auto settings = settings_.lock();
    if (!settings) return daw::fail(settings.error());
    (*settings)->enabled = true;
    (*settings)->write_permission = write_permission;
    return {};
  };

  std::optional<McpBridgeDescriptor> already_running;
  {
    auto server = server_.lock();
    if (!server) return daw::fail(server.error());
    if (McpBridgeServer* running = (**server).get()) {
      if (running->descriptor().write_permission != write_permission) {
        running->set_write_permission(write_permission);
      }
      // Rewritten even when nothing changed, so the file again matches the running bridge, and is
      // recreated if it was removed.
      if (auto written = write_mcp_descriptor(running->descriptor_path(), running->descriptor());
          !written) {
        return daw::fail(written.error());
      }
      already_running = running->descriptor();
    }
  }  // released before the settings lock is taken
  if (already_running) {
    if (auto recorded = record_wish(); !recorded) return daw::fail(recorded.error());
    return *already_running;
  }
  // The server lock was let go, so another caller may have started a bridge meanwhile; that one's
  // descriptor is returned, with its own write permission and not this call's.
  if (auto recorded = record_wish(); !recorded) return daw::fail(recorded.error());

  auto server = server_.lock();
  if (!server) return daw::fail(server.error());
  if (const McpBridgeServer* running = (**server).get()) return running->descriptor();

  // Private mode because the descriptor file written there carries the token.
  if (auto made = platform::ensure_dir_all(app_data_folder, platform::kPrivateFolderMode);
      !made) {
    return daw::fail("create app data dir: " + made.error());
  }
  Listener listener;
  auto port = listener.open();
  if (!port) return daw::fail(port.error());

  McpBridgeDescriptor descriptor;
  descriptor.host = std::string(kMcpHost);
  descriptor.port = *port;
  // A fresh token on each start: a bridge started again has a token that differs from the one an
  // agent read before.
  descriptor.token = daw::new_uuid_v4();
  descriptor.url = "http://127.0.0.1:" + std::to_string(*port) + "/mcp";
  descriptor.pid = static_cast<std::uint32_t>(::getpid());
  descriptor.write_permission = write_permission;
  const fs::path path = descriptor_path_in(app_data_folder);
  // The file exists before any connection can be served; if the thread cannot be spawned it is
  // removed again.
  if (auto written = write_mcp_descriptor(path, descriptor); !written) {
    return daw::fail(written.error());
  }

  auto running = std::make_unique<McpBridgeServer>(descriptor, path);
  try {
    running->run(listener.release(), shared_);
  } catch (const std::system_error& error) {
    std::error_code ignored;
    fs::remove(path, ignored);
    return daw::fail(std::string("spawn mcp bridge thread: ") + error.what());
  }
  **server = std::move(running);
  return descriptor;
}

// Clears enabled even when nothing runs, so the settings report a disabled bridge afterwards.
daw::Status McpBridgeState::stop() {
  {
    auto settings = settings_.lock();
    if (!settings) return daw::fail(settings.error());
    (*settings)->enabled = false;
  }
  std::unique_ptr<McpBridgeServer> stopped;
  {
    auto server = server_.lock();
    if (!server) return daw::fail(server.error());
    stopped = std::move(**server);
  }
  if (stopped) {
    stopped->shutdown();  // outside the lock: waiting for the accept thread holds nothing
    stopped.reset();
    // Returns when the connection count reaches zero or after 1500 ms, whichever comes first; stop
    // succeeds either way.
    shared_->wait_for_connections(kConnectionDrain);
  }
  return {};
}

// The settings are the wish and listening comes from the server, so both may disagree, as after a
// failed start; the descriptor path is reported even while nothing listens.
daw::Result<McpBridgeStatus> McpBridgeState::status(const fs::path& app_data_folder) {
  McpBridgeStatus status;
  {
    auto settings = settings_.lock();
    if (!settings) return daw::fail(settings.error());
    status.settings = **settings;
  }
  {
    auto server = server_.lock();
    if (!server) return daw::fail(server.error());
    if (const McpBridgeServer* running = (**server).get()) {
      status.listening = true;
      status.port = running->descriptor().port;
    }
  }
  // Made valid UTF-8 because a path's bytes need not be.
  status.descriptor_path = daw::make_valid_utf8(descriptor_path_in(app_data_folder).string());
  return status;
}

daw::Result<McpBridgeRunStatus> McpBridgeState::run_status() {
  auto server = server_.lock();
  if (!server) return daw::fail(server.error());
  const McpBridgeServer* running = (**server).get();
  return protocol::mcp_run_status(
      running != nullptr ? std::optional(running->descriptor()) : std::nullopt);
}

// Touches only the settings, never a running server; the settings command calls it before stop
// when disabling.
daw::Status McpBridgeState::set_write_permission_setting(bool write_permission) {
  auto settings = settings_.lock();
  if (!settings) return daw::fail(settings.error());
  (*settings)->write_permission = write_permission;
  return {};
}

daw::Status McpBridgeState::deliver_reply(const McpBridgeReply& reply) {
  return shared_->deliver(reply);
}

std::size_t McpBridgeState::open_connections() const {
  return shared_->open_connections();
}

std::size_t McpBridgeState::pending_requests() const {
  auto table = shared_->pending.lock();
  // A lock that cannot be taken reads as no pending requests.
  return table ? (*table)->size() : 0;
}

}  // namespace korvanel::mcp
