#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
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
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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

// The listener's threads as leader and followers: one thread at a time waits for a
// connection (the leader). The leader that accepts one hands the waiting to an idle follower,
// or to a new thread when none is idle, and answers the connection itself, so a request wakes
// one thread on its way in, not an acceptor and then a worker. Threads are kept while the
// bridge runs, at most one more than the connections that may be open, so the leader is
// free to refuse the connection past the bound at once.
class ConnectionThreads {
 public:
  ConnectionThreads(int listener, std::string token, std::shared_ptr<std::atomic<bool>> stop,
                    std::shared_ptr<std::atomic<bool>> write_permission,
                    std::shared_ptr<McpBridgeShared> shared)
      : listener_(listener),
        token_(std::move(token)),
        stop_(std::move(stop)),
        write_permission_(std::move(write_permission)),
        shared_(std::move(shared)) {}

  // Runs on the calling thread until the stop flag is seen, then joins the others. Each of
  // them sees the flag within a read or wait slice.
  void run() {
    serve();
    for (std::thread& thread : threads_)  // no thread is made once closing_ is set
      thread.join();
  }

 private:
  void serve() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        follow_.wait(lock, [&] { return closing_ || !leader_; });
        --idle_;
        if (closing_) return;
        leader_ = true;
      }
      const std::optional<Accepted> connection = accept_one();
      {
        std::lock_guard lock(mutex_);
        leader_ = false;
        if (!connection) {
          closing_ = true;
          follow_.notify_all();
          return;
        }
        hand_over_locked();
      }
      ConnectionScope scope(connection->fd, shared_);
      handle_connection(connection->fd, connection->peer, connection->peer_length, token_, *stop_,
                        *write_permission_, *shared_);
    }
  }

  // An idle follower leads next, or a new thread; when neither can be had, the next thread
  // done with its connection does.
  void hand_over_locked() {
    if (idle_ > 0) {
      follow_.notify_one();
      return;
    }
    if (threads_.size() >= shared_->timings.max_connections) return;
    try {
      threads_.emplace_back([this] {
        // "korvanel-mcp-connection"
        name_thread("kvl-mcp-conn");
        serve();
      });
    } catch (const std::system_error&) {
    }
  }

  // Waits for the next connection that holds a slot; connections past the bound are told at
  // once. None once the stop flag is set.
  std::optional<Accepted> accept_one() {
    const int slice = static_cast<int>(shared_->timings.poll_slice.count());
    while (!stop_->load(std::memory_order_acquire)) {
      pollfd waiting{listener_, POLLIN, 0};
      const int ready = ::poll(&waiting, 1, slice);
      if (ready <= 0) continue;  // nothing yet, or a signal: the flag is tested again
      Accepted connection{};
      connection.peer_length = sizeof connection.peer;
      connection.fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&connection.peer),
                                &connection.peer_length, SOCK_CLOEXEC);
      if (connection.fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
          continue;
        }
        daw::log_line("[mcp-bridge] ", "accept error (continuing): " + daw::os_error_text(errno));
        std::this_thread::sleep_for(shared_->timings.poll_slice);
        continue;
      }
      if (stop_->load(std::memory_order_acquire)) {
        ::close(connection.fd);
        break;
      }
      // A bounded number of connections: the rest are told at once instead of each taking a
      // thread and 5 s of reading.
      if (!shared_->try_open_connection()) {
        (void)write_http_json_response(connection.fd, 503,
                                       http_error_body("too_many_connections"));
        ::close(connection.fd);
        continue;
      }
      return connection;
    }
    return std::nullopt;
  }

  const int listener_;
  const std::string token_;
  const std::shared_ptr<std::atomic<bool>> stop_;
  const std::shared_ptr<std::atomic<bool>> write_permission_;
  const std::shared_ptr<McpBridgeShared> shared_;
  std::mutex mutex_;
  std::condition_variable follow_;
  std::vector<std::thread> threads_;  // the ones made here; the caller's thread is not among them
  std::size_t idle_ = 0;
  bool leader_ = false;
  bool closing_ = false;
};

}  // namespace

void run_mcp_accept_loop(int listener, std::string token, std::shared_ptr<std::atomic<bool>> stop,
                         std::shared_ptr<std::atomic<bool>> write_permission,
                         std::shared_ptr<McpBridgeShared> shared) {
  // "korvanel-mcp-bridge"; the OS keeps 15 characters.
  name_thread("kvl-mcp");
  ConnectionThreads threads(listener, std::move(token), std::move(stop),
                            std::move(write_permission), std::move(shared));
  threads.run();
  ::close(listener);
}

}  // namespace korvanel::mcp
