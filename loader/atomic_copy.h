// Making the cache folder and writing a copy into it through a temporary
// file. A step error is the text of the first step that failed; nothing
// (std::nullopt) means every step succeeded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace krx {

using StepError = std::optional<std::string>;

// "{message} (os error {errnum})", the message from os().strerror_r.
std::string os_error_text(int errnum);

// Makes folder and every missing level above it, each with mode 0700. A
// level that already exists as a folder, or as a link to one, counts as
// made; so does the empty path.
StepError make_folder(const std::string &folder);

// Writes bytes to temp_path (created 0700, never through a symbolic link),
// flushes and closes it, then renames it to copy_path. After a failed step
// temp_path is removed (a failed removal is ignored).
StepError write_copy(const std::string &temp_path, const std::string &copy_path,
                     const uint8_t *bytes, uint64_t len);

}  // namespace krx
