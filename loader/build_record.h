// One embedded build of the plug-in and the table of all four.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krx {

// A build level 1..4 (x86-64 baseline, v2, v3, v4); 0 names no level.
using SimdLevel = uint8_t;

// "v1".."v4", indexed by level - 1; every name is two characters.
inline constexpr const char *LEVEL_NAMES[4] = {"v1", "v2", "v3", "v4"};

// Field order and layout are fixed: the table is emitted as data by the
// assembler when the module is built.
struct BuildRecord {
    const char *sha256_hex;      // 64 lower-case hex digits, no terminator
    size_t sha256_hex_len;
    const uint8_t *bytes;        // the whole ELF shared object
    uint64_t bytes_len;
    SimdLevel level;
};

static_assert(sizeof(BuildRecord) == 40);
static_assert(offsetof(BuildRecord, sha256_hex_len) == 8);
static_assert(offsetof(BuildRecord, bytes) == 16);
static_assert(offsetof(BuildRecord, bytes_len) == 24);
static_assert(offsetof(BuildRecord, level) == 32);

}  // namespace krx
