// The processor's x86-64 level from CPUID and XGETBV, read once per process.
#include <atomic>

#include "loader/os.h"
#include "loader/simd_level.h"

namespace krx {
namespace {

// CPUID functions read.
constexpr uint32_t FN_MAX_BASIC = 0x0;
constexpr uint32_t FN_BASIC_FEATURES = 0x1;
constexpr uint32_t FN_EXTENDED_FEATURES = 0x7;
constexpr uint32_t FN_MAX_EXTENDED = 0x80000000;
constexpr uint32_t FN_EXTENDED_BASIC = 0x80000001;

// CPUID 01H ECX bits of the XSAVE condition.
constexpr uint32_t XSAVE_BIT = 1u << 26;
// Set by the operating system once it has enabled XSAVE, which also makes XGETBV executable;
// os_saves_avx and query_cpu_words want it together with XSAVE_BIT.
constexpr uint32_t OSXSAVE_BIT = 1u << 27;

// XCR0 bits: SSE and AVX state; opmask, ZMM0-15 upper halves, ZMM16-31.
constexpr uint64_t XCR0_AVX = (1u << 1) | (1u << 2);
constexpr uint64_t XCR0_AVX512 = (1u << 5) | (1u << 6) | (1u << 7);

// What the operating system must save across context switches before a feature counts, beyond its
// CPUID bit. AVX512 includes the AVX condition.
enum class State : uint8_t { NONE, AVX, AVX512 };

struct FeatureRow {
    Feature feature;
    SimdLevel level;                // the level whose list holds the feature
    uint32_t function;              // CPUID function (sub-function 0)
    // A member pointer, so feature_present reads any row's register with one expression and needs
    // no switch over functions.
    uint32_t CpuWords::*word;       // the register that function gives
    uint8_t bit;
    State state;                    // the further condition
};

// The nineteen features in the order in which they are asked.
constexpr FeatureRow FEATURES[FEATURE_COUNT] = {
    {Feature::SSE3, 2, 0x01, &CpuWords::leaf1_ecx, 0, State::NONE},
    {Feature::SSSE3, 2, 0x01, &CpuWords::leaf1_ecx, 9, State::NONE},
    {Feature::SSE4_1, 2, 0x01, &CpuWords::leaf1_ecx, 19, State::NONE},
    {Feature::SSE4_2, 2, 0x01, &CpuWords::leaf1_ecx, 20, State::NONE},
    {Feature::POPCNT, 2, 0x01, &CpuWords::leaf1_ecx, 23, State::NONE},
    {Feature::CMPXCHG16B, 2, 0x01, &CpuWords::leaf1_ecx, 13, State::NONE},
    {Feature::AVX, 3, 0x01, &CpuWords::leaf1_ecx, 28, State::AVX},
    {Feature::AVX2, 3, 0x07, &CpuWords::leaf7_ebx, 5, State::AVX},
    {Feature::FMA, 3, 0x01, &CpuWords::leaf1_ecx, 12, State::AVX},
    {Feature::BMI1, 3, 0x07, &CpuWords::leaf7_ebx, 3, State::NONE},
    {Feature::BMI2, 3, 0x07, &CpuWords::leaf7_ebx, 8, State::NONE},
    {Feature::F16C, 3, 0x01, &CpuWords::leaf1_ecx, 29, State::NONE},
    {Feature::LZCNT, 3, 0x80000001, &CpuWords::ext1_ecx, 5, State::NONE},
    {Feature::MOVBE, 3, 0x01, &CpuWords::leaf1_ecx, 22, State::NONE},
    {Feature::AVX512F, 4, 0x07, &CpuWords::leaf7_ebx, 16, State::AVX512},
    {Feature::AVX512BW, 4, 0x07, &CpuWords::leaf7_ebx, 30, State::AVX512},
    {Feature::AVX512CD, 4, 0x07, &CpuWords::leaf7_ebx, 28, State::AVX512},
    {Feature::AVX512DQ, 4, 0x07, &CpuWords::leaf7_ebx, 17, State::AVX512},
    {Feature::AVX512VL, 4, 0x07, &CpuWords::leaf7_ebx, 31, State::AVX512},
};

// feature_present indexes FEATURES by the enum value, so a misplaced row would test another
// feature's bit. The static_assert turns that into a build error.
constexpr bool table_in_feature_order() {
    for (size_t i = 0; i < FEATURE_COUNT; ++i) {
        if (static_cast<size_t>(FEATURES[i].feature) != i) return false;
    }
    return true;
}
static_assert(table_in_feature_order());

// Whether the processor reports the function, so that its words mean anything.
bool function_reported(const CpuWords &words, uint32_t function) {
    // Extended functions are bounded by their own maximum. With max_basic 0 none counts as
    // reported, because query_cpu_words then returns before it asks for max_ext.
    if (function >= FN_MAX_EXTENDED) return words.max_basic != 0 && words.max_ext >= function;
    return words.max_basic >= function;
}

// Without both CPUID bits xcr0 was never read, so it is not consulted. With them, SSE and AVX
// state must both be enabled: xcr0 0x3 & 0x6 gives 0x2 and fails, 0x7 passes.
bool os_saves_avx(const CpuWords &words) {
    bool xsave_on = (words.leaf1_ecx & (XSAVE_BIT | OSXSAVE_BIT)) == (XSAVE_BIT | OSXSAVE_BIT);
    return xsave_on && (words.xcr0 & XCR0_AVX) == XCR0_AVX;
}

bool state_saved(const CpuWords &words, State state) {
    switch (state) {
    case State::NONE: return true;
    case State::AVX: return os_saves_avx(words);
    // All three AVX-512 bits are needed on top of the AVX ones: 0xE7 passes, while 0x67 & 0xE0
    // gives 0x60 and fails.
    case State::AVX512: return os_saves_avx(words) && (words.xcr0 & XCR0_AVX512) == XCR0_AVX512;
    }
    return false;
}

// The answers held for the process: whole words, filled once. Two threads
// that find them missing both query and store the same values.
struct HeldWords {
    std::atomic<uint32_t> max_basic{0};
    std::atomic<uint32_t> leaf1_ecx{0};
    std::atomic<uint32_t> leaf7_ebx{0};
    std::atomic<uint32_t> max_ext{0};
    std::atomic<uint32_t> ext1_ecx{0};
    std::atomic<uint64_t> xcr0{0};
    std::atomic<bool> ready{false};
};

constinit HeldWords held;

void hold(const CpuWords &w) {
    held.max_basic.store(w.max_basic, std::memory_order_relaxed);
    held.leaf1_ecx.store(w.leaf1_ecx, std::memory_order_relaxed);
    held.leaf7_ebx.store(w.leaf7_ebx, std::memory_order_relaxed);
    held.max_ext.store(w.max_ext, std::memory_order_relaxed);
    held.ext1_ecx.store(w.ext1_ecx, std::memory_order_relaxed);
    held.xcr0.store(w.xcr0, std::memory_order_relaxed);
    // Must stay the last store: its release pairs with the acquire load in held_words, so a thread
    // that sees true also sees the six relaxed stores above.
    held.ready.store(true, std::memory_order_release);
}

CpuWords held_words() {
    if (!held.ready.load(std::memory_order_acquire)) {
        CpuWords fresh = query_cpu_words();
        hold(fresh);
        // The caller uses its own fresh words and need not read back what it has just stored.
        return fresh;
    }
    CpuWords w;
    w.max_basic = held.max_basic.load(std::memory_order_relaxed);
    w.leaf1_ecx = held.leaf1_ecx.load(std::memory_order_relaxed);
    w.leaf7_ebx = held.leaf7_ebx.load(std::memory_order_relaxed);
    w.max_ext = held.max_ext.load(std::memory_order_relaxed);
    w.ext1_ecx = held.ext1_ecx.load(std::memory_order_relaxed);
    w.xcr0 = held.xcr0.load(std::memory_order_relaxed);
    return w;
}

// Answers from the words that `ctx` holds, fetched on the first question.
struct HeldAnswers {
    bool fetched = false;
    CpuWords words;
};

// ctx must point to a HeldAnswers that outlives the questions. Later questions reuse its copy, so
// one run of level_from_features judges a single set of words.
bool ask_held(void *ctx, Feature f) {
    auto *answers = static_cast<HeldAnswers *>(ctx);
    if (!answers->fetched) {
        answers->words = held_words();
        answers->fetched = true;
    }
    return feature_present(answers->words, f);
}

}  // namespace

// Each maximum is read before the functions it bounds, since CPUID above the maximum can return
// another function's data. Words that are skipped keep their CpuWords defaults.
CpuWords query_cpu_words() noexcept {
    CpuWords w;
    w.max_basic = os().cpuid(FN_MAX_BASIC, 0).eax;
    if (w.max_basic == 0) return w;
    w.leaf1_ecx = os().cpuid(FN_BASIC_FEATURES, 0).ecx;
    if (w.max_basic >= FN_EXTENDED_FEATURES) w.leaf7_ebx = os().cpuid(FN_EXTENDED_FEATURES, 0).ebx;
    w.max_ext = os().cpuid(FN_MAX_EXTENDED, 0).eax;
    if (w.max_ext >= FN_EXTENDED_BASIC) w.ext1_ecx = os().cpuid(FN_EXTENDED_BASIC, 0).ecx;
    // XGETBV raises an invalid-opcode fault unless the system has enabled it, so this check has to
    // come before the call.
    if ((w.leaf1_ecx & (XSAVE_BIT | OSXSAVE_BIT)) == (XSAVE_BIT | OSXSAVE_BIT)) w.xcr0 = os().xgetbv(0);
    return w;
}

// f must be below FEATURE_COUNT, as the index is not checked. A feature counts only if its
// function is reported, its bit is set and its register state is saved.
bool feature_present(const CpuWords &words, Feature f) noexcept {
    const FeatureRow &row = FEATURES[static_cast<size_t>(f)];
    if (!function_reported(words, row.function)) return false;
    bool bit_set = ((words.*row.word >> row.bit) & 1u) != 0;
    return bit_set && state_saved(words, row.state);
}

// Relies on the rows standing in ascending level: the first "no" at level n means every lower list
// was complete, so the result is n - 1. A missing SSE3 gives 1, a missing AVX2 gives 2, a missing
// AVX512F gives 3.
SimdLevel level_from_features(FeatureQuestion ask, void *ctx) noexcept {
    for (const FeatureRow &row : FEATURES) {
        if (!ask(ctx, row.feature)) return static_cast<SimdLevel>(row.level - 1);
    }
    return 4;
}

SimdLevel detect_cpu_level() noexcept {
    HeldAnswers answers;
    return level_from_features(ask_held, &answers);
}

}  // namespace krx
