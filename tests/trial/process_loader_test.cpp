#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "loader/process_loader.h"
#include "loader/simd_level.h"
#include "tests/support/test_support.h"
#include "tests/trial/trial_fakes.h"

namespace krx::test {
namespace {

int SEAM_CALLS = 0;

TEST(LoaderState, ProcessEntryIsClap122AndIdleBeforeAnyInit) {
    EXPECT_EQ(LOADER_ENTRY.clap_version.major, 1u);
    EXPECT_EQ(LOADER_ENTRY.clap_version.minor, 2u);
    EXPECT_EQ(LOADER_ENTRY.clap_version.revision, 2u);
    EXPECT_EQ(LOADER_ENTRY.init, &entry_init);
    EXPECT_EQ(LOADER_ENTRY.deinit, &entry_deinit);
    EXPECT_EQ(LOADER_ENTRY.get_factory, &entry_get_factory);

    // Neither asks the processor or the environment: no trial runs.
    OsGuard guard;
    os().getenv = [](const char *name) {
        ++SEAM_CALLS;
        return REAL_OS.getenv(name);
    };
    os().cpuid = [](uint32_t leaf, uint32_t subleaf) {
        ++SEAM_CALLS;
        return REAL_OS.cpuid(leaf, subleaf);
    };
    LOADER_ENTRY.deinit();
    EXPECT_EQ(LOADER_ENTRY.get_factory("clap.plugin-factory"), nullptr);
    LOADER_ENTRY.deinit();
    EXPECT_EQ(SEAM_CALLS, 0);
}

// The production trial over the embedded builds, with TOV_SIMD lowering the
// level to the baseline.
TEST(LoaderState, ProcessEntryLoadsTheEmbeddedBuildAndForwards) {
    TempDir dir;
    const std::string log = dir.str() + "/simd.log";
    ::setenv("TOV_SIMD_LOG", log.c_str(), 1);
    ::setenv("TOV_SIMD", "v1", 1);

    ASSERT_TRUE(LOADER_ENTRY.init("/m.so"));
    const std::string line = std::string("simd: procesor ") +
                             LEVEL_NAMES[detect_cpu_level() - 1] +
                             ", použiteľné v1, verzia v1 (memfd)\n";
    EXPECT_EQ(read_file(log), line);
    EXPECT_NE(LOADER_ENTRY.get_factory("clap.plugin-factory"), nullptr);
    EXPECT_EQ(LOADER_ENTRY.get_factory("clap.plugin-factory-info-as-vst3/1"), nullptr);

    // Later inits forward without a trial and leave the log alone.
    ASSERT_TRUE(LOADER_ENTRY.init("/m.so"));
    LOADER_ENTRY.deinit();
    LOADER_ENTRY.deinit();
    EXPECT_EQ(read_file(log), line);
    ::unsetenv("TOV_SIMD");
    ::unsetenv("TOV_SIMD_LOG");
}

}  // namespace
}  // namespace krx::test
