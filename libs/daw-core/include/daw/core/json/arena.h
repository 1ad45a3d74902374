#pragma once

// Bump allocator behind a parsed JSON tree: memory comes in chunks that grow geometrically
// and is released all at once with the document. Large chunks are backed by huge pages where
// the system offers them: touching fresh memory page by page costs more than parsing into it.

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace daw::json {

struct FreeBlock {
  void operator()(char* block) const;
};
using Block = std::unique_ptr<char[], FreeBlock>;

// Uninitialised memory of `bytes` bytes, aligned for any scalar.
Block allocate_block(std::size_t bytes);

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Uninitialised storage for `bytes` bytes aligned to `alignment` (a power of two <= 16).
  void* allocate(std::size_t bytes, std::size_t alignment = alignof(std::max_align_t)) {
    std::size_t start = (used_ + alignment - 1) & ~(alignment - 1);
    if (start + bytes > capacity_) {
      grow(bytes + alignment);
      start = (used_ + alignment - 1) & ~(alignment - 1);
    }
    used_ = start + bytes;
    return current_ + start;
  }

  template <typename T>
  T* copy(const T* items, std::size_t count) {
    if (count == 0) return nullptr;
    T* target = static_cast<T*>(allocate(sizeof(T) * count, alignof(T)));
    std::memcpy(static_cast<void*>(target), items, sizeof(T) * count);
    return target;
  }

  const char* copy_text(const char* text, std::size_t length) {
    if (length == 0) return "";
    char* target = static_cast<char*>(allocate(length, 1));
    std::memcpy(target, text, length);
    return target;
  }

  // Takes over a block so that pointers into it stay valid as long as the arena.
  void adopt(Block block) { chunks_.push_back(std::move(block)); }

 private:
  void grow(std::size_t at_least);

  static constexpr std::size_t kMaxChunk = std::size_t{64} << 20;

  std::vector<Block> chunks_;
  char* current_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::size_t next_chunk_size_ = 4096;
};

}  // namespace daw::json
