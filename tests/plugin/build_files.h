// The four plug-in builds on disk, and whether this processor runs each.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/processor_level.h"

namespace krx::test {

struct BuildFile {
    uint8_t level;
    const char *name;
    const char *path;
};

inline constexpr BuildFile BUILD_FILES[4] = {
    {1, "v1", KRX_BUILD_V1_PATH},
    {2, "v2", KRX_BUILD_V2_PATH},
    {3, "v3", KRX_BUILD_V3_PATH},
    {4, "v4", KRX_BUILD_V4_PATH},
};

// As the processor itself reports it.
inline bool cpu_runs_level(uint8_t level) { return level <= processor_level(); }

inline std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::string &path) {
    std::vector<uint8_t> bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

}  // namespace krx::test
