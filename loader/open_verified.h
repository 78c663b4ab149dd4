// Does a file hold exactly a given build?
#pragma once

#include <cstddef>
#include <cstdint>

namespace krx {

// Opens path (O_RDONLY|O_CLOEXEC|O_NONBLOCK, following links, so a FIFO
// never blocks the open) and compares the lower-case hex SHA-256 of its
// contents with expected_hex. Only a regular file of exactly expected_size
// bytes, owned by this user or root and writable by neither group nor
// others, is read at all; one that grows past expected_size while it is read
// is a mismatch too. Returns the open descriptor (offset at the end of the
// file) on a match, else -1 with nothing left open. Never creates, writes or
// removes a file.
int open_verified(const char *path, size_t path_len, const char *expected_hex, size_t expected_len,
                  uint64_t expected_size);

}  // namespace krx
