// Processes sharing one cache folder: many scans of the bundle started at
// the same instant, memory files refused, all racing to make the one copy.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/reliability/files.h"
#include "tests/reliability/processes.h"
#include "tests/support/test_support.h"

namespace krx::test {
namespace {

const std::string BUNDLE = KRX_BUNDLE;
const std::string SCAN = KRX_SCAN;
const std::string DENY = KRX_DENY_MEMFD;
const std::string BUILDS[4] = {KRX_BUILD_V1, KRX_BUILD_V2, KRX_BUILD_V3, KRX_BUILD_V4};

constexpr int PROCESSES = 32;

TEST(ReliabilityRace, ProcessesStartedTogetherShareOneSoundCopy) {
    const int n = processor_level();
    const std::string build = read_whole(BUILDS[n - 1]);
    ASSERT_GT(build.size(), 8192u);
    const std::string copy_name = sha256_text(build) + ".so";
    const std::string line =
        "simd: procesor " + level_name(n) + ", použiteľné " + level_name(n) + ", verzia " + level_name(n) + " (cache)\n";

    struct Row {
        const char *what;
        const char *folder;  // under the scratch folder
        bool made;           // the folder is there before the race
        // What lies under the copy's name before the race; null: nothing.
        std::function<std::string(std::string)> planted;
    } rows[] = {
        {"empty folder", "cache", true, nullptr},
        {"no folder, three levels to make", "cache/TOV/simd", false, nullptr},
        {"one byte changed", "cache", true,
         [](std::string b) {
             b[b.size() / 2] ^= 0x01;
             return b;
         }},
        {"cut short", "cache", true, [](std::string b) { return b.substr(0, b.size() / 2); }},
        {"start cut off", "cache", true, [](std::string b) { return b.substr(4096); }},
        {"empty file", "cache", true, [](std::string) { return std::string(); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const std::string scratch = dir.str(), folder = scratch + "/" + row.folder;
        if (row.made) std::filesystem::create_directories(folder);
        if (row.planted) write_whole(folder + "/" + copy_name, row.planted(build));

        // Each process reports to a log of its own: lines of processes
        // that finish together may interleave in a shared one.
        const std::vector<Ended> ends = run_together(
            PROCESSES, {DENY, SCAN, BUNDLE},
            [&](int i) {
                Environment env = scratch_environment(scratch);
                env["TOV_SIMD_CACHE"] = folder;
                env["TOV_SIMD_LOG"] = scratch + "/simd" + std::to_string(i) + ".log";
                return env;
            },
            scratch);
        ASSERT_EQ(ends.size(), static_cast<size_t>(PROCESSES));
        for (int i = 0; i < PROCESSES; ++i) {
            EXPECT_EQ(ends[i].exit_status, 0) << "process " << i << ":\n" << ends[i].out << ends[i].err;
            EXPECT_NE(ends[i].out.find("GetPluginFactory factory\nIPluginFactory2 yes\n"), std::string::npos)
                << "process " << i << ":\n" << ends[i].out;
            EXPECT_EQ(read_whole(scratch + "/simd" + std::to_string(i) + ".log"), line) << "process " << i;
        }
        EXPECT_EQ(folder_names(folder), std::vector<std::string>{copy_name});
        EXPECT_TRUE(read_whole(folder + "/" + copy_name) == build) << "the copy differs from " << BUILDS[n - 1];
    }
}

}  // namespace
}  // namespace krx::test
