#pragma once
// Memory for whole messages. Large ones are mapped on their own, in huge pages where the system
// offers them, and faulted in with one call instead of a fault per page as they are first
// written: for a 64 MiB message that is most of the cost of handling it.

#include <cstddef>
#include <cstdint>

namespace tovarn::proto::pages {

// At least `size` bytes of uninitialised memory; `mapped` tells how to release them.
std::uint8_t* allocate(std::size_t size, bool& mapped);
void release(std::uint8_t* data, std::size_t size, bool mapped);

// Moves the first `used` bytes of `data` (of `size` bytes) into memory of `new_size` bytes and
// releases the old memory, wiped; mapped memory is moved by the kernel without a copy.
std::uint8_t* grow(std::uint8_t* data, std::size_t size, std::size_t used, std::size_t new_size,
                   bool& mapped);

}  // namespace tovarn::proto::pages
