/*
 * Allocates the blocks a JSON arena carves up, and grows the arena one chunk at a time, doubling
 * the size of the next chunk up to kMaxChunk.
 */
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "daw/core/fatal.h"
#include "daw/core/json/arena.h"

namespace daw::json {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void FreeBlock::operator()(char* block) const {
  std::free(block);
}

Block allocate_block(std::size_t bytes) {
  void* memory = nullptr;
  if (bytes >= kHugePage) {
    // aligned_alloc needs a size that is a multiple of the alignment, so 3 MiB rounds up to 4 MiB.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    memory = std::aligned_alloc(kHugePage, rounded);
    // Advice only: without transparent huge pages the memory is ordinary.
    if (memory != nullptr) madvise(memory, rounded, MADV_HUGEPAGE);
  } else {
    memory = std::malloc(bytes == 0 ? 1 : bytes);
  }
  if (memory == nullptr) fatal("JSON document: out of memory");
  return Block(static_cast<char*>(memory));
}

void Arena::grow(std::size_t at_least) {
  std::size_t size = next_chunk_size_;
  if (size < at_least) size = at_least;
  // If next is 4096 and at_least is 10000, the chunk is 10000 bytes and next becomes 20000. The
  // old chunk's unused tail is left behind.
  next_chunk_size_ = size * 2 > kMaxChunk ? kMaxChunk : size * 2;
  chunks_.push_back(allocate_block(size));
  current_ = chunks_.back().get();
  capacity_ = size;
  used_ = 0;
}

}  // namespace daw::json
