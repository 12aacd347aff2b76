// Memory the program is about to fill.
#pragma once

#include <cstddef>

#include "platform/system_api.h"

namespace morvane::platform {

// Backs [data, data + bytes) with memory in one call, where the system can:
// a fresh buffer's first writes otherwise cost a page fault per page, which
// for a quarter-megabyte picture is most of a short process's time. Pages
// already there cost a look-up each. Best effort: nothing fails.
MORVANE_SYSTEM_API void prefault(void* data, std::size_t bytes);

// How a picture buffer will be used.
enum class picture_use {
    written_whole, // every byte is written before it is read
    zeroed,        // starts as zeros
    written_in_part // only a first part is written (an encoder's output)
};

// The few large buffers of one picture (its bitmap, the PNG writer's rows,
// compressor tables and output) come from one region of two megabytes that
// the system may back with a single large page: that costs about as much
// as a dozen 4 KB page faults, where a thumbnail's buffers take a few
// hundred of them. What does not fit comes from the heap, backed at once
// unless written in part. Returns null when memory runs out. Every buffer
// is given back with free_picture_memory.
MORVANE_SYSTEM_API void* allocate_picture_memory(std::size_t bytes, picture_use use);
MORVANE_SYSTEM_API void free_picture_memory(void* data);

// For a process that draws one picture and ends: the heap's next few
// megabytes are laid on large pages, so that building the document does not
// fault its memory in 4 KB at a time (about 10 us a page in a virtual
// machine, more than parsing it), and the picture's buffers are taken from
// there too. `input` (a file name, or null) sizes the stretch: a large
// document's tree takes ten to twenty times its bytes. Costs a large page or
// two of resident memory for the life of the process, more only as a large
// document fills them; a long-lived process has its pages already and should
// not call it. Does nothing where the heap is not the C library's program
// break.
MORVANE_SYSTEM_API void prepare_heap_for_one_picture(const char* input = nullptr);

} // namespace morvane::platform
