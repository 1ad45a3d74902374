#pragma once

// A record held by several copies of a project document at once.
//
// The mirror applies every change batch to a copy of its document and the engine keeps copies
// of its own, so large records (a track's clip lists, a MIDI clip) are shared between copies
// instead of duplicated. A shared record is never changed in place: `mutate()` first gives
// this handle a private copy when any other handle still holds the record.
//
// The holder count lives beside the record (not in a `std::shared_ptr`, whose `use_count()`
// is only a hint between threads). Dropping a handle releases with release ordering and the
// uniqueness check loads with acquire ordering, so a handle that finds itself the only holder
// also sees every write made before the other holders let go.

#include <atomic>
#include <cstdint>
#include <utility>

#include "daw/core/json/codec.h"

namespace korvanel::project {

template <typename T>
class SharedRecord {
 public:
  // An empty handle reads as a default record; it allocates nothing until it is changed.
  SharedRecord() = default;
  explicit SharedRecord(T value) : box_(new Box{std::move(value)}) {}

  SharedRecord(const SharedRecord& other) noexcept : box_(other.box_) { retain(); }
  SharedRecord(SharedRecord&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
  SharedRecord& operator=(const SharedRecord& other) noexcept {
    SharedRecord(other).swap(*this);
    return *this;
  }
  SharedRecord& operator=(SharedRecord&& other) noexcept {
    SharedRecord(std::move(other)).swap(*this);
    return *this;
  }
  ~SharedRecord() { release(); }

  const T& get() const { return box_ != nullptr ? box_->value : default_value(); }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }

  // True when no other handle holds this record.
  bool is_unique() const {
    return box_ == nullptr || box_->holders.load(std::memory_order_acquire) == 1;
  }
  // True when both handles hold the very same record (not merely equal ones).
  bool same_record(const SharedRecord& other) const { return box_ == other.box_; }

  // The record for editing: copied first when another handle still holds it.
  T& mutate() {
    if (box_ == nullptr) {
      box_ = new Box{T{}};
    } else if (!is_unique()) {
      Box* copy = new Box{box_->value};
      release();
      box_ = copy;
    }
    return box_->value;
  }

  void swap(SharedRecord& other) noexcept { std::swap(box_, other.box_); }

  // Equal contents make equal records, whoever holds them.
  friend bool operator==(const SharedRecord& a, const SharedRecord& b) { return a.get() == b.get(); }

 private:
  struct Box {
    T value;
    std::atomic<std::uint32_t> holders{1};
  };

  static const T& default_value() {
    static const T value{};
    return value;
  }

  void retain() noexcept {
    // A new holder can only come from an existing one, so no ordering is needed here.
    if (box_ != nullptr) box_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (box_ != nullptr && box_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete box_;
    box_ = nullptr;
  }

  Box* box_ = nullptr;
};

}  // namespace korvanel::project

// A shared record reads and writes exactly as the record itself.
template <typename T>
struct daw::json::Codec<korvanel::project::SharedRecord<T>> {
  static bool read(const Value& value, korvanel::project::SharedRecord<T>& out,
                   ReadContext& context) {
    T record{};
    if (!Codec<T>::read(value, record, context)) return false;
    out = korvanel::project::SharedRecord<T>(std::move(record));
    return true;
  }
  static void write(Writer& writer, const korvanel::project::SharedRecord<T>& record) {
    Codec<T>::write(writer, record.get());
  }
};
