// Does a file hold exactly a given build?
#pragma once

#include <cstddef>

namespace krx {

// Opens path (O_RDONLY|O_CLOEXEC, following links), reads it whole, and
// compares the lower-case hex SHA-256 of its contents with expected_hex.
// Returns the open descriptor (offset at the end of the file) on a match,
// else -1 with nothing left open. Never creates, writes or removes a file.
int open_verified(const char *path, size_t path_len, const char *expected_hex,
                  size_t expected_len) noexcept;

}  // namespace krx
