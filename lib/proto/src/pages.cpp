/*
 * Hands out byte buffers from two sources: new[] for small sizes, and an anonymous mapping from
 * kMapFrom up. The mapped flag set by allocate must stay with the pointer and size, because
 * release picks munmap or delete[] by it. grow updates the flag when a buffer moves from one
 * source to the other.
 */
#include "pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <span>

#include "tovarn/base/secret.hpp"

namespace tovarn::proto::pages {
namespace {

constexpr std::size_t kMapFrom = 1 << 20;
constexpr std::uintptr_t kPage = 4096;

// Faults in the pages of [p, p + size) that start inside it.
void populate(std::uint8_t* p, std::size_t size) {
  // Rounds up to a page boundary, as madvise requires: 0x1001 becomes 0x2000, while 0x1000 stays.
  auto from = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  auto to = reinterpret_cast<std::uintptr_t>(p) + size;
  if (to <= from) return;
  auto* start = reinterpret_cast<void*>(from);
  // Both are advice: a kernel without them leaves the pages to be faulted in one by one.
  (void)::madvise(start, to - from, MADV_HUGEPAGE);
  (void)::madvise(start, to - from, MADV_POPULATE_WRITE);
}

}  // namespace

std::uint8_t* allocate(std::size_t size, bool& mapped) {
  mapped = false;
  if (size >= kMapFrom) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      populate(static_cast<std::uint8_t*>(p), size);
      mapped = true;
      return static_cast<std::uint8_t*>(p);
    }
  }
  // Also the fallback when mmap fails, with mapped still false.
  return new std::uint8_t[size == 0 ? 1 : size];
}

std::uint8_t* grow(std::uint8_t* data, std::size_t size, std::size_t used, std::size_t new_size,
                   bool& mapped) {
  if (mapped) {
    void* p = ::mremap(data, size, new_size, MREMAP_MAYMOVE);
    if (p != MAP_FAILED) {
      // Only the added tail needs faulting in. new_size must not be below size, or the difference
      // wraps.
      populate(static_cast<std::uint8_t*>(p) + size, new_size - size);
      return static_cast<std::uint8_t*>(p);
    }
  }
  bool now_mapped = false;
  auto* out = allocate(new_size, now_mapped);
  if (used > 0) std::memcpy(out, data, used);
  // Wiped before release, since freed heap memory keeps its contents.
  base::wipe(std::span<std::uint8_t>(data, used));
  release(data, size, mapped);
  mapped = now_mapped;
  return out;
}

void release(std::uint8_t* data, std::size_t size, bool mapped) {
  if (!data) return;
  if (mapped)
    ::munmap(data, size);
  else
    delete[] data;
}

}  // namespace tovarn::proto::pages
