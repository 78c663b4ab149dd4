// The four plug-in builds on disk, and whether this processor runs each.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
inline bool cpu_runs_level(uint8_t level) {
#if defined(__clang__)
    // clang 14 knows the single features only: the distinctive ones of each level.
    bool v2 = __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt") &&
              __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
    bool v3 = v2 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
              __builtin_cpu_supports("fma");
    bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
              __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
              __builtin_cpu_supports("avx512cd");
#else
    bool v2 = __builtin_cpu_supports("x86-64-v2");
    bool v3 = __builtin_cpu_supports("x86-64-v3");
    bool v4 = __builtin_cpu_supports("x86-64-v4");
#endif
    switch (level) {
        case 1: return true;
        case 2: return v2;
        case 3: return v3;
        case 4: return v4;
    }
    return false;
}

inline std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::string &path) {
    std::vector<uint8_t> bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

}  // namespace krx::test
