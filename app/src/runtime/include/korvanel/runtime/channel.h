#pragma once

// Hand-over channels between threads. `Channel` is multi-producer with one receiver,
// unbounded or bounded (a bounded channel refuses an offer when full, it never blocks the
// sender); the receiver learns when every sender is gone, and a sender learns when the
// receiver is gone (the value comes back). `ReplyChannel` carries one answer to one waiting
// caller, with a timed receive; a sender dropped without an answer is seen as a disconnect.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace korvanel::runtime {

inline constexpr const char* kClosedChannelText = "sending on a closed channel";

namespace channel_detail {

template <typename T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 0;
  std::size_t capacity = 0;  // 0: unbounded
  bool receiver_alive = true;
};

}  // namespace channel_detail

// What a non-blocking offer did with its value.
enum class OfferStatus : std::uint8_t { Sent, Full, Closed };

// What a non-blocking or timed receive found.
enum class ReceiveStatus : std::uint8_t { Value, Empty, Disconnected, TimedOut };

template <typename T>
struct Received {
  ReceiveStatus status = ReceiveStatus::Empty;
  std::optional<T> value;
};

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  Sender(const Sender& other) : Sender(other.shared_) {}
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { release(); }

  // Never blocks. Gives the value back when the receiver is gone (or the sender is empty).
  std::optional<T> send(T value) {
    if (!shared_) return std::optional<T>(std::move(value));
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return std::optional<T>(std::move(value));
      shared_->items.push_back(std::move(value));
    }
    shared_->ready.notify_one();
    return std::nullopt;
  }

  // Never blocks. On a bounded channel that holds its capacity the value is refused (Full);
  // with the receiver gone it is refused (Closed). A refused value is released here, after
  // the channel's lock is let go.
  OfferStatus offer(T value) {
    if (!shared_) return OfferStatus::Closed;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return OfferStatus::Closed;
      if (shared_->capacity != 0 && shared_->items.size() >= shared_->capacity) {
        return OfferStatus::Full;
      }
      shared_->items.push_back(std::move(value));
    }
    shared_->ready.notify_one();
    return OfferStatus::Sent;
  }

  explicit operator bool() const { return shared_ != nullptr; }

 private:
  void release() {
    if (!shared_) return;
    bool last = false;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->ready.notify_all();
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    shared_ = std::move(other.shared_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // A waiting value first; Disconnected only once nothing waits and every sender is gone.
  Received<T> try_receive() {
    std::lock_guard lock(shared_->mutex);
    return take_locked();
  }

  // Waits up to `timeout` for a value.
  template <typename Rep, typename Period>
  Received<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait_for(lock, timeout,
                            [&] { return !shared_->items.empty() || shared_->senders == 0; });
    Received<T> received = take_locked();
    if (received.status == ReceiveStatus::Empty) received.status = ReceiveStatus::TimedOut;
    return received;
  }

  // Waits without limit.
  Received<T> receive() {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, [&] { return !shared_->items.empty() || shared_->senders == 0; });
    return take_locked();
  }

  explicit operator bool() const { return shared_ != nullptr; }

 private:
  Received<T> take_locked() {
    if (!shared_->items.empty()) {
      Received<T> received{ReceiveStatus::Value, std::move(shared_->items.front())};
      shared_->items.pop_front();
      return received;
    }
    return {shared_->senders == 0 ? ReceiveStatus::Disconnected : ReceiveStatus::Empty,
            std::nullopt};
  }

  // Values still queued are released with the receiver; later sends come back.
  void close() {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped.swap(shared_->items);
    }
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
struct ChannelPair {
  Sender<T> sender;
  Receiver<T> receiver;
};

// Unbounded, multi-producer, one receiver.
template <typename T>
ChannelPair<T> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

// Bounded to `capacity` values (at least 1), multi-producer, one receiver; senders offer.
template <typename T>
ChannelPair<T> make_bounded_channel(std::size_t capacity) {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  shared->capacity = capacity == 0 ? 1 : capacity;
  return {Sender<T>(shared), Receiver<T>(shared)};
}

// The one-answer channel (capacity 1): the sender is used once, by value.
template <typename T>
class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(Sender<T> sender) : sender_(std::move(sender)) {}
  // False when the caller stopped waiting (receiver gone); the answer is then dropped.
  bool send(T value) && {
    Sender<T> sender = std::move(sender_);
    return !sender.send(std::move(value)).has_value();
  }
  explicit operator bool() const { return static_cast<bool>(sender_); }

 private:
  Sender<T> sender_;
};

template <typename T>
using ReplyReceiver = Receiver<T>;

template <typename T>
struct ReplyChannel {
  ReplySender<T> sender;
  ReplyReceiver<T> receiver;
};

template <typename T>
ReplyChannel<T> make_reply_channel() {
  auto pair = make_channel<T>();
  return {ReplySender<T>(std::move(pair.sender)), std::move(pair.receiver)};
}

}  // namespace korvanel::runtime
