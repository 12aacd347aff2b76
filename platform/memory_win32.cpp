#include "platform/memory.h"

#include <cstdlib>

namespace morvane::platform {

// Windows commits a fresh allocation's pages as they are touched, with no
// call to do it at once that is worth its cost here.
void prefault(void*, std::size_t) {}

void* allocate_picture_memory(std::size_t bytes, picture_use use)
{
    if (bytes == 0) bytes = 1;
    return use == picture_use::zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
}

void free_picture_memory(void* data) { std::free(data); }

// The Windows heap commits and zeroes pages in larger steps already.
void prepare_heap_for_one_picture(const char*) {}

} // namespace morvane::platform
