// The two file operations that every path-opened file of the loader shares:
// an open repeated on EINTR, and a write of a whole buffer.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace krx {

// os().open, repeated while it fails with EINTR; its result and errno.
int open_retry(const char *path, int flags, mode_t mode);

// What write_all returns when a write took no byte.
inline constexpr int WROTE_NOTHING = -1;

// Writes all len bytes through os().write: each call asks for everything
// still outstanding, a partial write goes on with the rest, EINTR repeats.
// 0 when all was written, WROTE_NOTHING when a write returned 0, else the
// error number of the failed write.
int write_all(int fd, const void *data, size_t len);

}  // namespace krx
