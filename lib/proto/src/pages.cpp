#include "pages.hpp"

#include <sys/mman.h>

#include <new>

namespace tovarn::proto::pages {
namespace {
constexpr std::size_t kMapFrom = 1 << 20;
}

std::uint8_t* allocate(std::size_t size, bool& mapped) {
  mapped = false;
  if (size >= kMapFrom) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      // Both are advice: a kernel without them leaves the pages to be faulted in one by one.
      (void)::madvise(p, size, MADV_HUGEPAGE);
      (void)::madvise(p, size, MADV_POPULATE_WRITE);
      mapped = true;
      return static_cast<std::uint8_t*>(p);
    }
  }
  return new std::uint8_t[size == 0 ? 1 : size];
}

void release(std::uint8_t* data, std::size_t size, bool mapped) {
  if (!data) return;
  if (mapped)
    ::munmap(data, size);
  else
    delete[] data;
}

}  // namespace tovarn::proto::pages
