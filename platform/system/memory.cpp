#include "platform/memory.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <mutex>
#include <string_view>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels refuse it and nothing happens
#endif

namespace morvane::platform {

void prefault(void* data, std::size_t bytes)
{
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Only whole pages inside the buffer: the partial ones at either end may
    // belong to other allocations.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

namespace {

// One large page's worth, the size the system backs at once when asked.
constexpr std::size_t k_region_bytes = std::size_t{2} << 20;
constexpr std::size_t k_grain_bytes = std::size_t{16} << 10;
constexpr std::size_t k_grains = k_region_bytes / k_grain_bytes;

// The shared region, carved first-fit in 16 KB grains. It is made on first
// use and kept for the life of the process.
class picture_region {
public:
    // Null when the request does not fit (or the region cannot be had).
    // `dirty`: some grain was handed out before, so the bytes are not known
    // to be zeros. `unbacked`: with `back`, some grain has not been backed
    // yet (all of them count as backed from now on).
    std::uint8_t* carve(std::size_t bytes, bool back, bool& dirty, bool& unbacked)
    {
        const std::size_t n = (bytes + k_grain_bytes - 1) / k_grain_bytes;
        if (n == 0 || n > k_grains) return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_base && !make()) return nullptr;
        for (std::size_t i = 0; i + n <= k_grains;) {
            std::size_t end = i;
            while (end < i + n && !m_used[end]) ++end;
            if (end < i + n) {
                i = end + 1;
                continue;
            }
            dirty = unbacked = false;
            for (std::size_t g = i; g < end; ++g) {
                dirty = dirty || m_written[g];
                m_used[g] = m_written[g] = true;
                if (back) {
                    unbacked = unbacked || !m_backed[g];
                    m_backed[g] = true;
                }
            }
            m_length[i] = static_cast<std::uint8_t>(n - 1);
            return m_base + i * k_grain_bytes;
        }
        return nullptr;
    }

    bool release(void* data)
    {
        const auto* p = static_cast<std::uint8_t*>(data);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_base || p < m_base || p >= m_base + k_region_bytes) return false;
        const std::size_t first = static_cast<std::size_t>(p - m_base) / k_grain_bytes;
        for (std::size_t g = first; g <= first + m_length[first]; ++g) m_used[g] = false;
        return true;
    }

private:
    bool make()
    {
        if (m_failed) return false;
        // Twice the size, so that an aligned region lies inside; the rest is
        // given back.
        void* raw = mmap(nullptr, 2 * k_region_bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (raw == MAP_FAILED) {
            m_failed = true;
            return false;
        }
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        const auto aligned = (start + k_region_bytes - 1) & ~(k_region_bytes - 1);
        if (aligned > start) munmap(raw, aligned - start);
        const std::uintptr_t tail = aligned + k_region_bytes, end = start + 2 * k_region_bytes;
        if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
        m_base = reinterpret_cast<std::uint8_t*>(aligned);
        // Without large pages (or where they are turned off) this is refused
        // and the region is backed a page at a time, as the heap would be.
        madvise(m_base, k_region_bytes, MADV_HUGEPAGE);
        return true;
    }

    std::mutex m_mutex;
    std::uint8_t* m_base = nullptr;
    bool m_failed = false;
    std::bitset<k_grains> m_used;    // handed out now
    std::bitset<k_grains> m_written; // handed out before, so no longer known to be zeros
    std::bitset<k_grains> m_backed;  // backed ahead once: the pages stay for the process
    std::uint8_t m_length[k_grains] = {}; // grains - 1 of the buffer starting at a grain
};

picture_region& region()
{
    // Never destroyed: buffers may be given back from static destructors.
    static picture_region* r = new picture_region;
    return *r;
}

} // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MORVANE_FOREIGN_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVANE_FOREIGN_MALLOC 1
#endif

namespace {
// Never freed: it holds the part of the heap below the large pages.
void* volatile g_heap_gap = nullptr;
// Set once the heap lies on large pages: a picture's buffers are then taken
// from it too, rather than from the region, which would clear a large page
// of its own.
std::atomic<bool> g_pictures_from_heap{false};

#if defined(__GLIBC__) && !defined(MORVANE_FOREIGN_MALLOC)
// Whether the system backs memory that asks for it with large pages: where
// it does not, laying out the heap for them would gain nothing.
bool large_pages_on_request()
{
    // Read with plain calls: a stream adds a status call and a buffer to a
    // start that is counted in system calls.
    const int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    const std::string_view mode(text, static_cast<std::size_t>(n));
    return mode.find("[always]") != std::string_view::npos || mode.find("[madvise]") != std::string_view::npos;
}
#endif
} // namespace

void prepare_heap_for_one_picture(const char* input)
{
#if defined(__GLIBC__) && !defined(MORVANE_FOREIGN_MALLOC)
    // The main arena grows the program break, here once by the whole
    // stretch: a block one page larger than the free top of the heap, with
    // the top pad set to the stretch, and given back. Its bytes stay free at
    // the top (kept there by the higher trim threshold). The part below the
    // next 2 MB boundary past the block is kept allocated and never touched,
    // so that what follows is served from aligned memory the system can back
    // with large pages; the block's end, where the heap writes a header,
    // lies below that boundary. A header written inside the stretch would
    // have the 2 MB around it backed 4 KB at a time. The mapping threshold
    // then stays above a picture's buffers, so that they are served from
    // there as well. Only address space is taken: a large page is backed
    // when first touched.
    constexpr std::uintptr_t k_large = std::uintptr_t{2} << 20;
    constexpr std::size_t k_least = std::size_t{4} << 20, k_most = std::size_t{192} << 20;
    constexpr std::size_t k_page = 4096;
    if (!large_pages_on_request()) return;
    // A document's tree, with its records and indexes, takes some ten to
    // twenty bytes for each byte of its file (editor files of a megabyte or
    // two); the stretch is sized for that, within reason. Never more than a
    // quarter of what the process may map: the heap cannot give the rest
    // back to the fonts and images that are mapped beside it, and a
    // thumbnailer may run under a limit.
    std::size_t reserve = k_least;
    struct stat st {};
    if (input && std::strcmp(input, "-") != 0 && ::stat(input, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        reserve = k_least + 24 * std::min(static_cast<std::size_t>(st.st_size), (k_most - k_least) / 24);
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            reserve = std::min(reserve, static_cast<std::size_t>(limit.rlim_cur / 4));
    }
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(reserve + k_large));
    mallopt(M_MMAP_THRESHOLD, 8 << 20); // so that the block comes from the break
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    mallopt(M_TOP_PAD, static_cast<int>(reserve));
    const std::size_t top = mallinfo2().keepcost;
    std::uintptr_t touched = 0;
    if (void* block = std::malloc(top + k_page)) {
        touched = reinterpret_cast<std::uintptr_t>(block) + top + k_page + 64;
        std::free(block);
    }
    mallopt(M_TOP_PAD, 128 << 10); // the C library's default
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
    void* probe = std::malloc(64);
    const auto low = reinterpret_cast<std::uintptr_t>(probe);
    const auto aligned = (std::max(low + 64, touched) + k_large - 1) & ~(k_large - 1);
    // Only a heap on the break, with a whole large page free above the probe.
    if (end > before && low < end && low + 64 <= aligned && aligned + k_large <= end) {
        // A few bytes short, for the block headers.
        if (aligned - low > 256) g_heap_gap = std::malloc(aligned - low - 128);
        // Refused where large pages cannot be had: the gap is then only
        // address space.
        if (madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_HUGEPAGE) == 0)
            g_pictures_from_heap = true;
    }
    std::free(probe);
    if (!g_pictures_from_heap) mallopt(M_MMAP_THRESHOLD, 128 << 10);
#endif
}

void* allocate_picture_memory(std::size_t bytes, picture_use use)
{
    if (bytes == 0) bytes = 1;
    if (g_pictures_from_heap) return use == picture_use::zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    const bool back = use != picture_use::written_in_part;
    bool dirty = false, unbacked = false;
    if (std::uint8_t* p = region().carve(bytes, back, dirty, unbacked)) {
        // The region is never given back to the system, so a range backed
        // once stays backed: a batch asks only for its first pictures.
        if (unbacked) prefault(p, bytes);
        if (use == picture_use::zeroed && dirty) std::memset(p, 0, bytes);
        return p;
    }
    void* p = use == picture_use::zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (p && use != picture_use::written_in_part) prefault(p, bytes);
    return p;
}

void free_picture_memory(void* data)
{
    if (!data || region().release(data)) return;
    std::free(data);
}

} // namespace morvane::platform
