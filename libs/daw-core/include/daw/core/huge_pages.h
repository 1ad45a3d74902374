#pragma once

// Large buffers that are filled once from start to end (parsed documents, compiled event
// lists) fault in one 4 KiB page at a time, which on virtual machines costs more than filling
// them. Transparent huge pages cut the faults 512-fold where the system allows them.

#include <cstddef>
#include <vector>

namespace daw {

// Asks for huge pages behind the whole pages of [memory, memory + bytes) that are not touched
// yet; advice only, the contents stay as they are. Ranges under 2 MiB are left alone.
void advise_huge_pages(void* memory, std::size_t bytes);

// Reserves room for `count` elements and advises huge pages for the untouched part.
template <typename T>
void reserve_with_huge_pages(std::vector<T>& items, std::size_t count) {
  items.reserve(count);
  advise_huge_pages(items.data() + items.size(), (items.capacity() - items.size()) * sizeof(T));
}

}  // namespace daw
