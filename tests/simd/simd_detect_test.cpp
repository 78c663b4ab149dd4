// The processor's level on made-up processors: the answers, which functions
// are read, and that the processor is asked once per process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loader/simd_level.h"
#include "tests/simd/synthetic_cpu.h"

namespace krx::test {
namespace {

// Checks the loader's processor-level detection against made-up processors. Detection is run in a
// forked child, because the level is kept for the life of a process: the child installs the fake
// CPUID and XGETBV, detects twice and sends the answers and query counts back as plain bytes. The
// tests of single features and of the order of questions need no child, since they hand their
// inputs straight to feature_present and level_from_features. FEATURE_BITS serves both kinds of
// test and is indexed by the numeric value of Feature, so its rows must stay in the enum's order.
struct DetectResult {
    SimdLevel first;
    SimdLevel second;
    CpuLog log;               // queries of the first call
    size_t later_cpuid_calls;  // queries of the second call
    size_t later_xgetbv_calls;
};

DetectResult detect_in_child_on(const SyntheticCpu &cpu) {
    auto result = result_from_child<DetectResult>([&cpu] {
        install_cpu(cpu);
        DetectResult r{};
        r.first = detect_cpu_level();
        r.log = cpu_log;
        // Clearing the log between the calls makes the later counts belong to the second call
        // alone.
        cpu_log = CpuLog{};
        r.second = detect_cpu_level();
        r.later_cpuid_calls = cpu_log.cpuid_calls;
        r.later_xgetbv_calls = cpu_log.xgetbv_calls;
        return r;
    });
    EXPECT_TRUE(result.has_value()) << "child gave no result";
    // EXPECT_TRUE does not stop the test, so a failed child yields an all-zero result. Its level 0
    // matches no expected level, and the comparisons that follow fail too.
    return result.value_or(DetectResult{});
}

std::vector<uint32_t> sorted_leaves(const CpuLog &log) {
    // cpuid_calls goes on counting after the log's arrays are full, so the length is capped at MAX
    // to stay inside them.
    std::vector<uint32_t> leaves(log.leaves, log.leaves + std::min(log.cpuid_calls, CpuLog::MAX));
    // Sorting leaves the loader free to read the functions in another order, while a function read
    // twice still shows up as a repeated entry.
    std::sort(leaves.begin(), leaves.end());
    return leaves;
}

SyntheticCpu with(SyntheticCpu cpu, uint32_t SyntheticCpu::*word, uint32_t set, uint32_t clear) {
    // Clearing comes after setting, so a bit named in both masks ends up 0. With set bit 0 and
    // clear bit 5, a word of 0x20 becomes 0x21 and then 0x01.
    cpu.*word = (cpu.*word | set) & ~clear;
    return cpu;
}

SyntheticCpu with_xcr0(SyntheticCpu cpu, uint64_t xcr0) {
    cpu.xcr0 = xcr0;
    return cpu;
}

struct ProcessorCase {
    const char *name;
    SyntheticCpu cpu;
    SimdLevel level;
    std::vector<uint32_t> leaves;  // functions read, sorted, each once
    // False where XSAVE or OSXSAVE is 0 or function 1 is out of range, since XGETBV must not be
    // run then.
    bool runs_xgetbv;
};

// The XCR0 rows turn on two masks: levels 3 and 4 need both bits of 0x06, and level 4 needs all of
// 0xE6. For example 0xC7 & 0xE6 is 0xC6, which lacks bit 5 but still holds 0x06, so the answer is
// 3. 0xE3 lacks bit 2 and falls to 2, while 0xE6 without bit 0 still gives 4.
TEST(SimdDetect, SyntheticProcessors) {
    // Function 7 drops out of this list when the highest basic function is below 7, and EXT1 when
    // the extended maximum is below it.
    const std::vector<uint32_t> ALL = {0, 1, 7, EXT0, EXT1};
    const SyntheticCpu &L4 = LEVEL4_CPU;
    const ProcessorCase cases[] = {
        {"complete level 4", L4, 4, ALL, true},
        {"no CMPXCHG16B", with(L4, &SyntheticCpu::leaf1_ecx, 0, bits({13})), 1, ALL, true},
        {"no MOVBE", with(L4, &SyntheticCpu::leaf1_ecx, 0, bits({22})), 2, ALL, true},
        {"OSXSAVE 0", with(L4, &SyntheticCpu::leaf1_ecx, 0, bits({27})), 2, ALL, false},
        {"XSAVE 0", with(L4, &SyntheticCpu::leaf1_ecx, 0, bits({26})), 2, ALL, false},
        {"XCR0 without AVX-512 state", with_xcr0(L4, 0x07), 3, ALL, true},
        {"XCR0 without opmask", with_xcr0(L4, 0xC7), 3, ALL, true},
        {"XCR0 without ZMM0-15 upper halves", with_xcr0(L4, 0xA7), 3, ALL, true},
        {"XCR0 without ZMM16-31", with_xcr0(L4, 0x67), 3, ALL, true},
        {"XCR0 without AVX state", with_xcr0(L4, 0xE3), 2, ALL, true},
        {"XCR0 without SSE state", with_xcr0(L4, 0xE5), 2, ALL, true},
        {"XCR0 without x87 state", with_xcr0(L4, 0xE6), 4, ALL, true},
        {"XCR0 with every other bit", with_xcr0(L4, ~uint64_t{0xE6}), 2, ALL, true},
        {"highest basic function 6", [&] { auto c = L4; c.max_basic = 6; return c; }(), 2,
         {0, 1, EXT0, EXT1}, true},
        {"highest basic function 1", [&] { auto c = L4; c.max_basic = 1; return c; }(), 2,
         {0, 1, EXT0, EXT1}, true},
        {"highest basic function 0", [&] { auto c = L4; c.max_basic = 0; return c; }(), 1, {0}, false},
        {"no extended functions", [&] { auto c = L4; c.max_ext = EXT0; return c; }(), 2,
         {0, 1, 7, EXT0}, true},
        {"extended maximum below 80000000H", [&] { auto c = L4; c.max_ext = 0x0D; return c; }(), 2,
         {0, 1, 7, EXT0}, true},
        {"level-2 features without LAHF-SAHF", LEVEL2_CPU, 2, ALL, false},
        {"LAHF-SAHF alone in 80000001H", with(L4, &SyntheticCpu::ext1_ecx, bits({0}), bits({5})), 2,
         ALL, true},
    };
    for (const ProcessorCase &c : cases) {
        SCOPED_TRACE(c.name);
        DetectResult r = detect_in_child_on(c.cpu);
        EXPECT_EQ(r.first, c.level);
        EXPECT_EQ(sorted_leaves(r.log), c.leaves);
        // Function 7 answers zeros for a subleaf other than 0, so the subleaf passed is part of
        // what is checked.
        for (size_t i = 0; i < std::min(r.log.cpuid_calls, CpuLog::MAX); ++i) {
            EXPECT_EQ(r.log.subleaves[i], 0u) << "function " << std::hex << r.log.leaves[i];
        }
        EXPECT_EQ(r.log.xgetbv_calls, c.runs_xgetbv ? 1u : 0u);
        if (r.log.xgetbv_calls == 1) {
            EXPECT_EQ(r.log.xcrs[0], 0u);
        }
        // The second answer has to be the kept one: same level, with no CPUID or XGETBV run for
        // it.
        EXPECT_EQ(r.second, c.level);
        EXPECT_EQ(r.later_cpuid_calls, 0u);
        EXPECT_EQ(r.later_xgetbv_calls, 0u);
    }
}

// Where each feature lives, written out independently of the loader's table.
enum class Needs { NOTHING, AVX_STATE, AVX512_STATE };

struct FeatureBit {
    const char *name;
    uint32_t SyntheticCpu::*word;
    int bit;
    // The register state that must be enabled for the feature to count. Rows marked NONE, F16C
    // among them, follow their CPUID bit alone.
    Needs needs;
    // The highest level left when this one feature is taken from a complete level-4 processor.
    SimdLevel level_without;
};

constexpr Needs NONE = Needs::NOTHING, AVX = Needs::AVX_STATE, AVX512 = Needs::AVX512_STATE;

// A row left out at the end would be zero-filled rather than rejected by the compiler, so a new
// Feature needs its row here at the same position.
const FeatureBit FEATURE_BITS[FEATURE_COUNT] = {
    {"SSE3", &SyntheticCpu::leaf1_ecx, 0, NONE, 1},
    {"SSSE3", &SyntheticCpu::leaf1_ecx, 9, NONE, 1},
    {"SSE4.1", &SyntheticCpu::leaf1_ecx, 19, NONE, 1},
    {"SSE4.2", &SyntheticCpu::leaf1_ecx, 20, NONE, 1},
    {"POPCNT", &SyntheticCpu::leaf1_ecx, 23, NONE, 1},
    {"CMPXCHG16B", &SyntheticCpu::leaf1_ecx, 13, NONE, 1},
    {"AVX", &SyntheticCpu::leaf1_ecx, 28, AVX, 2},
    {"AVX2", &SyntheticCpu::leaf7_ebx, 5, AVX, 2},
    {"FMA", &SyntheticCpu::leaf1_ecx, 12, AVX, 2},
    {"BMI1", &SyntheticCpu::leaf7_ebx, 3, NONE, 2},
    {"BMI2", &SyntheticCpu::leaf7_ebx, 8, NONE, 2},
    {"F16C", &SyntheticCpu::leaf1_ecx, 29, NONE, 2},
    {"LZCNT", &SyntheticCpu::ext1_ecx, 5, NONE, 2},
    {"MOVBE", &SyntheticCpu::leaf1_ecx, 22, NONE, 2},
    {"AVX512F", &SyntheticCpu::leaf7_ebx, 16, AVX512, 3},
    {"AVX512BW", &SyntheticCpu::leaf7_ebx, 30, AVX512, 3},
    {"AVX512CD", &SyntheticCpu::leaf7_ebx, 28, AVX512, 3},
    {"AVX512DQ", &SyntheticCpu::leaf7_ebx, 17, AVX512, 3},
    {"AVX512VL", &SyntheticCpu::leaf7_ebx, 31, AVX512, 3},
};

TEST(SimdDetect, EachFeatureRemovedFromLevel4) {
    for (const FeatureBit &f : FEATURE_BITS) {
        SCOPED_TRACE(f.name);
        // The unsigned 1u matters for AVX512VL, whose bit is 31.
        SyntheticCpu cpu = with(LEVEL4_CPU, f.word, 0, 1u << f.bit);
        EXPECT_EQ(detect_in_child_on(cpu).first, f.level_without);
    }
}

// Answers with only feature i's bit set, on top of the given state words.
CpuWords words_with_only(size_t i, uint32_t leaf1_state_bits, uint64_t xcr0) {
    // The table's member pointers refer to SyntheticCpu, not CpuWords, so the bit is set in a
    // scratch processor and its words are then copied over.
    SyntheticCpu view{};
    view.*FEATURE_BITS[i].word = 1u << FEATURE_BITS[i].bit;
    CpuWords words;
    // Both maxima are high enough for function 7 and EXT1 to count, so only the feature bit and
    // the state words decide.
    words.max_basic = 0x0D;
    words.max_ext = EXT1;
    words.leaf1_ecx = view.leaf1_ecx | leaf1_state_bits;
    words.leaf7_ebx = view.leaf7_ebx;
    words.ext1_ecx = view.ext1_ecx;
    words.xcr0 = xcr0;
    return words;
}

TEST(SimdDetect, FeatureAnswersFollowBitsAndSavedState) {
    const uint32_t XSAVE_ON = bits({26, 27});
    const struct {
        const char *state;
        uint32_t leaf1_bits;
        uint64_t xcr0;
        bool avx_saved;
        bool avx512_saved;
    } states[] = {
        {"all state saved", XSAVE_ON, 0xE6, true, true},
        {"AVX state only", XSAVE_ON, 0x06, true, false},
        {"no AVX state", XSAVE_ON, 0xE2, false, false},
        {"OSXSAVE 0", bits({26}), 0xE6, false, false},
        {"XSAVE 0", bits({27}), 0xE6, false, false},
    };
    for (const auto &st : states) {
        for (size_t i = 0; i < FEATURE_COUNT; ++i) {
            SCOPED_TRACE(std::string(st.state) + ", only " + FEATURE_BITS[i].name);
            CpuWords words = words_with_only(i, st.leaf1_bits, st.xcr0);
            Needs needs = FEATURE_BITS[i].needs;
            // With "AVX state only", AVX2 is expected present and AVX512F absent, although both
            // have their CPUID bit set.
            bool expected = needs == NONE || (needs == AVX ? st.avx_saved : st.avx512_saved);
            for (size_t j = 0; j < FEATURE_COUNT; ++j) {
                // Asking about all features, not just feature i, catches one read from the wrong
                // word: AVX and AVX512CD both use bit 28, in different functions.
                EXPECT_EQ(feature_present(words, static_cast<Feature>(j)), i == j && expected)
                    << FEATURE_BITS[j].name;
            }
        }
    }
}

TEST(SimdDetect, NoFeatureWhenHighestBasicFunctionIsZero) {
    CpuWords words;
    words.max_basic = 0;
    // All feature bits are set, so only the maximum of 0 can make the answers false. That includes
    // LZCNT, whose extended function is within range.
    words.leaf1_ecx = words.leaf7_ebx = words.ext1_ecx = ~0u;
    words.max_ext = EXT1;
    words.xcr0 = ~uint64_t{0};
    for (size_t i = 0; i < FEATURE_COUNT; ++i) {
        EXPECT_FALSE(feature_present(words, static_cast<Feature>(i))) << FEATURE_BITS[i].name;
    }
}

// Answers from a set of present features, recording each question.
struct Questions {
    uint32_t present;  // bit i: feature i present
    std::vector<Feature> asked;
};

bool answer(void *ctx, Feature f) {
    auto *q = static_cast<Questions *>(ctx);
    q->asked.push_back(f);
    // The enum's value is the bit number in present, so feature values must stay below 32.
    return (q->present >> static_cast<int>(f)) & 1u;
}

TEST(SimdDetect, AsksInOrderAndStopsAtFirstAbsent) {
    constexpr uint32_t ALL = (1u << FEATURE_COUNT) - 1;
    // The last round, with missing equal to FEATURE_COUNT, removes nothing and expects level 4.
    for (size_t missing = 0; missing <= FEATURE_COUNT; ++missing) {
        SCOPED_TRACE("missing feature " + std::to_string(missing));
        // Everything after the missing one stays present: it must not matter.
        Questions q{missing < FEATURE_COUNT ? ALL & ~(1u << missing) : ALL, {}};
        SimdLevel level = level_from_features(answer, &q);
        SimdLevel expected = missing < FEATURE_COUNT ? FEATURE_BITS[missing].level_without : 4;
        EXPECT_EQ(level, expected);
        std::vector<Feature> in_order;
        // The absent feature is itself asked about, hence missing + 1 questions. With AVX missing
        // (6), features 0 to 6 are asked and the level is 2.
        for (size_t i = 0; i < std::min(missing + 1, FEATURE_COUNT); ++i) in_order.push_back(static_cast<Feature>(i));
        EXPECT_EQ(q.asked, in_order);
    }
}

}  // namespace
}  // namespace krx::test
