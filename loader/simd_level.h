// Which embedded builds the running processor may execute.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "loader/build_record.h"

namespace krx {

// 0 until usable_simd_level has computed the usable level, then that level
// for the life of the process. Read and written only by usable_simd_level.
extern constinit std::atomic<uint8_t> USABLE_LEVEL_CACHE;

// The nineteen features asked for, in the order in which they are asked.
enum class Feature : uint8_t {
    SSE3, SSSE3, SSE4_1, SSE4_2, POPCNT, CMPXCHG16B,              // level 2
    AVX, AVX2, FMA, BMI1, BMI2, F16C, LZCNT, MOVBE,                // level 3
    AVX512F, AVX512BW, AVX512CD, AVX512DQ, AVX512VL,               // level 4
};
inline constexpr size_t FEATURE_COUNT = 19;

// The processor's answers as whole words, read once.
struct CpuWords {
    uint32_t max_basic = 0;   // CPUID 0: EAX
    uint32_t leaf1_ecx = 0;   // CPUID 1: ECX
    uint32_t leaf7_ebx = 0;   // CPUID 7.0: EBX, 0 when not read
    uint32_t max_ext = 0;     // CPUID 80000000H: EAX
    uint32_t ext1_ecx = 0;    // CPUID 80000001H: ECX, 0 when not read
    uint64_t xcr0 = 0;        // XGETBV(0), 0 when not executed
};

// Queries the processor through os().cpuid / os().xgetbv, reading only the
// functions the rules allow (7 only when max_basic >= 7, 80000001H only when
// 80000000H reports it, XGETBV only when XSAVE and OSXSAVE are both 1).
CpuWords query_cpu_words() noexcept;

// Whether one feature is present in the given answers.
bool feature_present(const CpuWords &words, Feature f) noexcept;

// The level from feature questions asked in table order, stopping at the
// first absent one. `ask` answers one feature.
using FeatureQuestion = bool (*)(void *ctx, Feature f);
SimdLevel level_from_features(FeatureQuestion ask, void *ctx) noexcept;

// The processor's level, 1..4, from the answers queried once per process.
SimdLevel detect_cpu_level() noexcept;

// TOV_SIMD's meaning: 0 (no override) or 1..4. `text` is valid UTF-8.
SimdLevel parse_simd_override(const char *text, size_t len) noexcept;

// True when [text, text+len) is well-formed UTF-8.
bool is_valid_utf8(const char *text, size_t len) noexcept;

// The usable level for a processor of level `detected` (1..4) and a
// TOV_SIMD value of len bytes at `value` (null: the variable is not set).
// A value that is not well-formed UTF-8, or names no level, leaves the
// detected level; a named level lowers it, never raises it.
SimdLevel choose_usable_level(SimdLevel detected, const char *value, size_t len) noexcept;

// The usable level, 1..4, never above the detected level; computed once,
// from the first TOV_SIMD value read, and kept in USABLE_LEVEL_CACHE.
SimdLevel usable_simd_level();

}  // namespace krx
