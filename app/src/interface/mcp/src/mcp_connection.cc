#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "daw/core/log.h"
#include "daw/core/os_error.h"
#include "korvanel/mcp/mcp_http.h"
#include "mcp_bridge_shared.h"

namespace korvanel::mcp {
namespace {

using daw::json::AnyValue;

// Closes the socket and gives the connection slot back, however the handler ends.
class ConnectionScope {
 public:
  ConnectionScope(int fd, std::shared_ptr<McpBridgeShared> shared)
      : fd_(fd), shared_(std::move(shared)) {}
  ~ConnectionScope() {
    ::close(fd_);
    shared_->close_connection();
  }
  ConnectionScope(const ConnectionScope&) = delete;
  ConnectionScope& operator=(const ConnectionScope&) = delete;

 private:
  int fd_;
  std::shared_ptr<McpBridgeShared> shared_;
};

void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

void handle_connection(int fd, sockaddr_storage peer, socklen_t peer_length,
                       const std::string& token, const std::atomic<bool>& stop,
                       const std::atomic<bool>& write_permission, McpBridgeShared& shared) {
  if (!is_loopback_peer(reinterpret_cast<const sockaddr*>(&peer), peer_length)) {
    (void)write_http_json_response(fd, 403, http_error_body("forbidden"));
    return;
  }
  // Blocking reads of at most 100 ms, so the stop flag and the deadline are seen in time.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  set_timeout(fd, SO_RCVTIMEO, std::chrono::milliseconds(100));
  set_timeout(fd, SO_SNDTIMEO, std::chrono::milliseconds(500));
  const McpClock::time_point deadline = McpClock::now() + shared.timings.request_deadline;

  auto read = read_mcp_http_request(fd, stop, deadline);
  if (auto* failure = std::get_if<McpHttpError>(&read)) {
    if (std::holds_alternative<McpHttpTimeout>(*failure)) {
      (void)write_http_json_response(fd, 408, http_error_body("timeout"));
    } else if (auto* invalid = std::get_if<McpHttpInvalid>(failure)) {
      (void)write_http_json_response(fd, 400, http_error_body(invalid->code));
    }
    return;  // stopping: no answer
  }
  const McpHttpRequest& request = std::get<McpHttpRequest>(read);
  if (request.method != "POST" || request.path != "/mcp") {
    (void)write_http_json_response(fd, 404, http_error_body("not_found"));
    return;
  }
  if (!mcp_request_authorized(request.headers, token)) {
    (void)write_http_json_response(fd, 401, http_error_body("unauthorized"));
    return;
  }
  // The landed reader bounds nesting, so a deeply nested body is refused, not a crash.
  auto body = AnyValue::parse(request.body);
  if (!body) {
    (void)write_http_json_response(fd, 400, http_error_body("invalid_json"));
    return;
  }
  const AnyValue answer =
      shared.forward(*body, write_permission.load(std::memory_order_acquire), stop);
  (void)write_http_json_response(fd, 200, answer.text());
}

void name_thread(const char* os_name) {
  pthread_setname_np(pthread_self(), os_name);
}

struct Accepted {
  int fd;
  sockaddr_storage peer;
  socklen_t peer_length;
};

// The connection threads: one connection at a time each, at most as many as connections may
// be open. They are made when no idle one is left and kept while the bridge runs, so a
// request does not pay for making a thread (milliseconds on a busy machine).
class ConnectionWorkers {
 public:
  ConnectionWorkers(std::string token, std::shared_ptr<std::atomic<bool>> stop,
                    std::shared_ptr<std::atomic<bool>> write_permission,
                    std::shared_ptr<McpBridgeShared> shared)
      : token_(std::move(token)),
        stop_(std::move(stop)),
        write_permission_(std::move(write_permission)),
        shared_(std::move(shared)) {}

  ~ConnectionWorkers() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers_)
      worker.join();
    for (const Accepted& left : queue_) {  // never started: closed without an answer
      ::close(left.fd);
      shared_->close_connection();
    }
  }

  // Takes a connection whose slot is already held; false when no thread could take it.
  bool submit(const Accepted& connection) {
    std::lock_guard lock(mutex_);
    if (idle_ <= queue_.size()) {  // every idle worker already has one waiting
      try {
        workers_.emplace_back([this] { work(); });
        ++idle_;
      } catch (const std::system_error&) {
        if (workers_.empty()) return false;  // the others will get to it
      }
    }
    queue_.push_back(connection);
    work_.notify_one();
    return true;
  }

 private:
  void work() {
    // "korvanel-mcp-connection"
    name_thread("kvl-mcp-conn");
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      const Accepted connection = queue_.front();
      queue_.pop_front();
      --idle_;
      lock.unlock();
      {
        ConnectionScope scope(connection.fd, shared_);
        handle_connection(connection.fd, connection.peer, connection.peer_length, token_, *stop_,
                          *write_permission_, *shared_);
      }
      lock.lock();
      ++idle_;
    }
  }

  const std::string token_;
  const std::shared_ptr<std::atomic<bool>> stop_;
  const std::shared_ptr<std::atomic<bool>> write_permission_;
  const std::shared_ptr<McpBridgeShared> shared_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Accepted> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool closing_ = false;
};

}  // namespace

void run_mcp_accept_loop(int listener, std::string token, std::shared_ptr<std::atomic<bool>> stop,
                         std::shared_ptr<std::atomic<bool>> write_permission,
                         std::shared_ptr<McpBridgeShared> shared) {
  // "korvanel-mcp-bridge"; the OS keeps 15 characters.
  name_thread("kvl-mcp");
  // Joined when the loop ends: each worker sees the stop flag within a read or wait slice.
  ConnectionWorkers workers(token, stop, write_permission, shared);
  const int slice = static_cast<int>(shared->timings.poll_slice.count());
  while (!stop->load(std::memory_order_acquire)) {
    pollfd waiting{listener, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, slice);
    if (ready <= 0) continue;  // nothing yet, or a signal: the flag is tested again
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    const int fd =
        ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      daw::log_line("[mcp-bridge] ", "accept error (continuing): " + daw::os_error_text(errno));
      std::this_thread::sleep_for(shared->timings.poll_slice);
      continue;
    }
    if (stop->load(std::memory_order_acquire)) {
      ::close(fd);
      break;
    }
    // A bounded number of connections: the rest are told at once instead of each taking a
    // thread and 5 s of reading.
    if (!shared->try_open_connection()) {
      (void)write_http_json_response(fd, 503, http_error_body("too_many_connections"));
      ::close(fd);
      continue;
    }
    if (!workers.submit(Accepted{fd, peer, peer_length})) {
      ::close(fd);
      shared->close_connection();
    }
  }
  ::close(listener);
}

}  // namespace korvanel::mcp
