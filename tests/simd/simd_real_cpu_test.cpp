// The level of the processor these tests run on, against the dynamic
// loader's and the compiler's own verdicts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "loader/simd_level.h"

namespace krx {
namespace {

// The highest "x86-64-vN" that `ld.so --help` run by `runner` lists as
// supported, 1 when it lists none; 0 when it lists no x86-64 levels at all.
int dynamic_loader_level(const std::string &runner) {
    // The environment is emptied so that inherited variables cannot change what the loader does.
    // runner is joined directly to the path, so it must be empty or end in a space.
    std::string command = "env -i " + runner + "/lib64/ld-linux-x86-64.so.2 --help 2>/dev/null";
    FILE *p = ::popen(command.c_str(), "r");
    // A loader that cannot be started usually gets past this check, because popen starts a shell.
    // It then prints no lines, and the result is 0 all the same.
    if (p == nullptr) return 0;
    bool listed = false;
    int level = 1;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        size_t at = s.find("x86-64-v");
        // The name must be the first thing after the leading spaces, which drops mentions inside
        // other text. The length check guarantees a character at at + 8 and keeps compare from
        // throwing at at + 9.
        if (at == std::string::npos || s.find_first_not_of(' ') != at || at + 9 > s.size()) continue;
        listed = true;
        int n = s[at + 8] - '0';
        // The rest of the line must match exactly, line feed included. "  x86-64-v3 (supported,
        // searched)" gives at = 2 and n = 3, while a bare "x86-64-v4" line only sets listed.
        // Keeping the maximum makes the order of the lines irrelevant.
        if (s.compare(at + 9, 23, " (supported, searched)\n") == 0 && n > level) level = n;
    }
    ::pclose(p);
    return listed ? level : 0;
}

// The first line a command prints, without its line feed.
std::string first_line_of(const std::string &command) {
    // Stays empty when the command cannot run or prints nothing, which then fails the caller's
    // comparison with a level number.
    std::string out;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char line[64];
        if (std::fgets(line, sizeof line, p) != nullptr) out = line;
        ::pclose(p);
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(SimdRealCpu, AgreesWithDynamicLoader) {
    int expected = dynamic_loader_level("");
    // Without a list there is no verdict to compare with, so the test is skipped rather than
    // failed.
    if (expected == 0) GTEST_SKIP() << "the dynamic loader lists no x86-64 levels";
    EXPECT_EQ(detect_cpu_level(), expected);
}

TEST(SimdRealCpu, AgreesWithDynamicLoaderOnEmulatedProcessors) {
    const std::string qemu = "/usr/bin/qemu-x86_64";
    if (::access(qemu.c_str(), X_OK) != 0) GTEST_SKIP() << "no qemu-user";
    // Models without AVX-512: level 1, level 2 without XSAVE, level 3, and
    // everything the emulator offers.
    for (const char *model : {"qemu64", "Nehalem", "Haswell", "max"}) {
        SCOPED_TRACE(model);
        std::string runner = qemu + " -cpu " + model + " ";
        int expected = dynamic_loader_level(runner);
        // A failed ASSERT leaves the whole test, so the models after this one are not tried.
        ASSERT_NE(expected, 0) << "the emulated dynamic loader lists no x86-64 levels";
        // The probe runs as its own process under the same emulated model as the loader, since a
        // call made here would see the real processor.
        std::string got = first_line_of("env -i " + runner + KRX_SIMD_LEVEL_PROBE + " 2>/dev/null");
        EXPECT_EQ(got, std::to_string(expected));
    }
}

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
// A level counts only when the ones below it are supported too, which the nesting ensures.
TEST(SimdRealCpu, AgreesWithCompilerLevels) {
    int expected = 1;
    if (__builtin_cpu_supports("x86-64-v2")) {
        expected = 2;
        if (__builtin_cpu_supports("x86-64-v3")) {
            expected = 3;
            if (__builtin_cpu_supports("x86-64-v4")) expected = 4;
        }
    }
    EXPECT_EQ(detect_cpu_level(), expected);
}

TEST(SimdRealCpu, AgreesWithCompilerFeatures) {
    const struct {
        Feature feature;
        // The builtin returns an int that is nonzero for support but not necessarily 1, hence the
        // comparisons with 0 below.
        bool present;
    } cases[] = {
        {Feature::SSE3, __builtin_cpu_supports("sse3") != 0},
        {Feature::SSSE3, __builtin_cpu_supports("ssse3") != 0},
        {Feature::SSE4_1, __builtin_cpu_supports("sse4.1") != 0},
        {Feature::SSE4_2, __builtin_cpu_supports("sse4.2") != 0},
        {Feature::POPCNT, __builtin_cpu_supports("popcnt") != 0},
        {Feature::CMPXCHG16B, __builtin_cpu_supports("cmpxchg16b") != 0},
        {Feature::AVX, __builtin_cpu_supports("avx") != 0},
        {Feature::AVX2, __builtin_cpu_supports("avx2") != 0},
        {Feature::FMA, __builtin_cpu_supports("fma") != 0},
        {Feature::BMI1, __builtin_cpu_supports("bmi") != 0},
        {Feature::BMI2, __builtin_cpu_supports("bmi2") != 0},
        {Feature::F16C, __builtin_cpu_supports("f16c") != 0},
        {Feature::LZCNT, __builtin_cpu_supports("lzcnt") != 0},
        {Feature::MOVBE, __builtin_cpu_supports("movbe") != 0},
        {Feature::AVX512F, __builtin_cpu_supports("avx512f") != 0},
        {Feature::AVX512BW, __builtin_cpu_supports("avx512bw") != 0},
        {Feature::AVX512CD, __builtin_cpu_supports("avx512cd") != 0},
        {Feature::AVX512DQ, __builtin_cpu_supports("avx512dq") != 0},
        {Feature::AVX512VL, __builtin_cpu_supports("avx512vl") != 0},
    };
    // The words are read once, so all the features are judged on the same answers.
    CpuWords words = query_cpu_words();
    for (const auto &c : cases) {
        EXPECT_EQ(feature_present(words, c.feature), c.present) << "feature " << int(c.feature);
    }
}
#endif

}  // namespace
}  // namespace krx
