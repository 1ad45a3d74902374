#pragma once

// A mutex that owns the data it protects and remembers when a holder left by an exception:
// the data may be half-updated, so later lockers get "<name> poisoned" instead of the data.

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "daw/core/expected.h"

namespace daw {

template <typename T>
class PoisonMutex;

template <typename T>
class PoisonGuard {
 public:
  PoisonGuard(PoisonGuard&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)),
        lock_(std::move(other.lock_)),
        exceptions_at_lock_(other.exceptions_at_lock_) {}
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;
  PoisonGuard& operator=(PoisonGuard&&) = delete;

  ~PoisonGuard() {
    if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_lock_) {
      owner_->poisoned_ = true;
    }
  }

  T& operator*() { return owner_->data_; }
  T* operator->() { return &owner_->data_; }

  // The held lock, for waiting on a std::condition_variable paired with this mutex.
  std::unique_lock<std::mutex>& native_lock() { return lock_; }

 private:
  friend class PoisonMutex<T>;
  explicit PoisonGuard(PoisonMutex<T>& owner)
      : owner_(&owner), lock_(owner.mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}
  PoisonGuard(PoisonMutex<T>& owner, std::try_to_lock_t)
      : owner_(&owner),
        lock_(owner.mutex_, std::try_to_lock),
        exceptions_at_lock_(std::uncaught_exceptions()) {}

  PoisonMutex<T>* owner_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_lock_;
};

template <typename T>
class PoisonMutex {
 public:
  template <typename... Args>
  explicit PoisonMutex(std::string name, Args&&... args)
      : name_(std::move(name)), data_(std::forward<Args>(args)...) {}

  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Blocks until the lock is held; fails with "<name> poisoned" once a holder has unwound.
  Result<PoisonGuard<T>> lock() {
    PoisonGuard<T> guard(*this);
    if (poisoned_) return fail(name_ + " poisoned");
    return guard;
  }

  // The lock when it is free and not poisoned, without waiting; none otherwise. Allocates
  // nothing, so a real-time thread may try it.
  std::optional<PoisonGuard<T>> try_lock() noexcept {
    PoisonGuard<T> guard(*this, std::try_to_lock);
    if (!guard.lock_.owns_lock()) {
      guard.owner_ = nullptr;
      return std::nullopt;
    }
    if (poisoned_) return std::nullopt;
    return std::optional<PoisonGuard<T>>(std::move(guard));
  }

  // The data even after a holder unwound, for callers that must reach it all the same
  // (emptying a table, releasing what it owns); the poisoned mark stays.
  PoisonGuard<T> lock_ignoring_poison() { return PoisonGuard<T>(*this); }

  bool is_poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  const std::string& name() const { return name_; }

 private:
  friend class PoisonGuard<T>;
  std::string name_;
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T data_;
};

}  // namespace daw
