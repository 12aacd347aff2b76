// Random bytes from the kernel: getrandom where the C library has it, else
// the urandom device.
#include "platform/random.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__) && defined(__has_include)
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#define MORVANE_HAVE_GETRANDOM 1
#endif
#endif

namespace morvane::platform {

bool random_bytes(void* out, std::size_t size)
{
    auto* p = static_cast<std::uint8_t*>(out);
#if defined(MORVANE_HAVE_GETRANDOM)
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(p + done, size - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break; // an old kernel without the call: the device below
        }
    }
    if (done == size) return true;
#endif
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, p + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return got == size;
}

} // namespace morvane::platform
