// The usable level kept for the process: read once from TOV_SIMD, on
// made-up processors and on this one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "loader/simd_level.h"
#include "tests/simd/synthetic_cpu.h"
#include "tests/support/test_support.h"

namespace krx::test {
namespace {

// The value the fake getenv hands out, and what it was asked.
const char *env_value;
size_t getenv_calls;
// Static storage starts zeroed and the copy below leaves the last byte alone, so the name is
// terminated even when cut to 31 characters.
char getenv_name[32];

char *fake_getenv(const char *name) {
    ++getenv_calls;
    std::strncpy(getenv_name, name, sizeof getenv_name - 1);
    // The cast only fits getenv's signature. The values are string literals, so callers must not
    // write through the result.
    return const_cast<char *>(env_value);
}

// Sent through a pipe as raw bytes, so the name is held as an array: a pointer into the child's
// memory would mean nothing to the parent.
struct UsableResult {
    SimdLevel first;
    SimdLevel second;
    uint8_t cache;
    size_t getenv_calls;
    char getenv_name[32];
    size_t later_calls;  // getenv, CPUID and XGETBV in the second call
};

struct ProcessorValueCase {
    const char *name;
    SyntheticCpu cpu;
    // A null pointer stands for a variable that is not set, as distinct from an empty value.
    const char *value;
    SimdLevel usable;
};

TEST(SimdUsable, ComputedOnceOnSyntheticProcessors) {
    // With a highest basic function of 0, no feature counts and the processor is level 1, whatever
    // its other words say.
    SyntheticCpu level0_basic = LEVEL4_CPU;
    level0_basic.max_basic = 0;
    const ProcessorValueCase cases[] = {
        {"\"1\" on level 4", LEVEL4_CPU, "1", 1},
        {"\"4\" on level 2", LEVEL2_CPU, "4", 2},
        {"\"   V3\\n\" on level 4", LEVEL4_CPU, "   V3\n", 3},
        {"unset on level 4", LEVEL4_CPU, nullptr, 4},
        {"empty on level 2", LEVEL2_CPU, "", 2},
        {"ill-formed \"\\xff3\" on level 4", LEVEL4_CPU, "\xff" "3", 4},
        {"ill-formed \"3\\xc0\\xaf\" on level 4", LEVEL4_CPU, "3\xc0\xaf", 4},
        {"\"v2\" on level 1", level0_basic, "v2", 1},
    };
    for (const ProcessorValueCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh child per case starts with an unfilled cache and a getenv count of zero, as the
        // fake is never installed in the parent.
        auto r = result_from_child<UsableResult>([&c] {
            install_cpu(c.cpu);
            env_value = c.value;
            // Both seams have to be in place before the first usable_simd_level call, which fixes
            // the level for the process.
            os().getenv = fake_getenv;
            UsableResult out{};
            out.first = usable_simd_level();
            out.cache = USABLE_LEVEL_CACHE.load();
            out.getenv_calls = getenv_calls;
            std::memcpy(out.getenv_name, getenv_name, sizeof out.getenv_name);
            getenv_calls = 0;
            cpu_log = CpuLog{};
            // If the variable were read again, this value would pull the higher levels down to 1.
            // Where the level is already 1, the call count below is what tells.
            env_value = "1";
            out.second = usable_simd_level();
            out.later_calls = getenv_calls + cpu_log.cpuid_calls + cpu_log.xgetbv_calls;
            return out;
        });
        // Must be an ASSERT, because the lines below dereference r.
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->first, c.usable);
        EXPECT_EQ(r->cache, c.usable);
        EXPECT_EQ(r->getenv_calls, 1u);
        EXPECT_STREQ(r->getenv_name, "TOV_SIMD");
        EXPECT_EQ(r->second, c.usable);
        EXPECT_EQ(r->later_calls, 0u);
    }
}

TEST(SimdUsable, LaterChangeOfVariableHasNoEffect) {
    // Through the real environment and the real processor.
    EXPECT_EQ(run_in_child([] {
                  ::setenv("TOV_SIMD", " x86-64-BASE ", 1);
                  // A cache of 0 means not yet computed, which shows that the child starts fresh.
                  // The value also exercises trimming and letter case.
                  if (USABLE_LEVEL_CACHE.load() != 0 || usable_simd_level() != 1) return false;
                  ::setenv("TOV_SIMD", "v4", 1);
                  if (usable_simd_level() != 1) return false;
                  ::unsetenv("TOV_SIMD");
                  return usable_simd_level() == 1 && USABLE_LEVEL_CACHE.load() == 1;
              }),
              0);
    EXPECT_EQ(run_in_child([] {
                  ::unsetenv("TOV_SIMD");
                  // Taken before the variable is set to "1", so the later answers are compared
                  // with the processor's own level.
                  SimdLevel detected = detect_cpu_level();
                  if (usable_simd_level() != detected) return false;
                  ::setenv("TOV_SIMD", "1", 1);
                  return usable_simd_level() == detected && USABLE_LEVEL_CACHE.load() == detected;
              }),
              0);
}

TEST(SimdUsable, IllFormedValueIgnoredOnThisProcessor) {
    EXPECT_EQ(run_in_child([] {
                  ::setenv("TOV_SIMD", "1\xed\xa0\x80", 1);
                  // The bytes after the 1 encode a surrogate, which UTF-8 forbids, so the value is
                  // dropped whole and its leading 1 does not lower the level.
                  return usable_simd_level() == detect_cpu_level();
              }),
              0);
}

}  // namespace
}  // namespace krx::test
