// Making the cache folder and writing a copy into it through a temporary
// file. A step error is the text of the first step that failed; nothing
// (std::nullopt) means every step succeeded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace krx {

using StepError = std::optional<std::string>;

// Makes folder and every missing level above it, each with mode 0700. A
// level that already exists as a folder, or as a link to one, counts as
// made; so does the empty path.
StepError make_folder(const std::string &folder);

// How many names a temporary file is tried under before the write gives up.
inline constexpr int TEMPORARY_NAME_TRIES = 16;

// Writes bytes to a temporary file of this process's own, flushes and closes
// it, then renames it to copy_path. Its path is temp_stem, a dot, 16
// lower-case hex digits of randomness and ".tmp"; it is created exclusively
// (never opened when the name exists, never through a symbolic link, never
// blocking on a FIFO), mode 0700, and a name that exists is replaced by
// another random one, TEMPORARY_NAME_TRIES names in all. So no process ever
// opens, truncates or removes a temporary file that another one made, not
// even one with the same process id in another PID namespace. After a failed
// write, flush or rename the file is removed (a failed removal is ignored);
// a failed creation leaves nothing to remove.
StepError write_copy(const std::string &temp_stem, const std::string &copy_path,
                     const uint8_t *bytes, uint64_t len);

}  // namespace krx
