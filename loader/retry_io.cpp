/*
 * Repeats opens and writes that a signal interrupted, so callers see only real results.
 */
#include "loader/retry_io.h"

#include <cerrno>
#include <cstdint>

#include "loader/os.h"

namespace krx {

int open_retry(const char *path, int flags, mode_t mode) {
    int fd;
    do {
        fd = os().open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int write_all(int fd, const void *data, size_t len) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    size_t done = 0;
    while (done < len) {
        ssize_t n = os().write(fd, bytes + done, len - done);
        // No byte was taken, so done stays and the same range is asked for again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return WROTE_NOTHING;
        // A write of 3 out of 10 bytes leaves 7 for the next call.
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace krx
