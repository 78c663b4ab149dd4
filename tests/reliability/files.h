// File, digest and processor helpers of the reliability suites.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/openssl_sha256.h"
#include "tests/support/processor_level.h"

namespace krx::test {


// "v1".."v4".
inline std::string level_name(int level) { return {'v', static_cast<char>('0' + level)}; }

// The whole file ("" when it cannot be read).
inline std::string read_whole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_whole(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Lower-case SHA-256 text, by OpenSSL (independent of the loader's own).
inline std::string sha256_text(const std::string &bytes) { return openssl_sha256_hex(bytes.data(), bytes.size()); }

// The names in a folder, sorted; none when it is not a folder.
inline std::vector<std::string> folder_names(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// "{C library message} (os error {n})", as the loader writes an errno.
inline std::string os_text(int errnum) {
    return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

inline bool path_exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace krx::test
