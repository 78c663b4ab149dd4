// A process killed while it writes the cache copy (between the open of its
// temporary file and the rename) leaves that temporary file behind; later
// processes load normally from the same folder, their copy is sound and the
// leftover is not touched.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/reliability/files.h"
#include "tests/reliability/processes.h"
#include "tests/support/test_support.h"

namespace krx::test {
namespace {

const std::string HOST = KRX_CRASH_HOST;
const std::string BUILDS[4] = {KRX_BUILD_V1, KRX_BUILD_V2, KRX_BUILD_V3, KRX_BUILD_V4};

TEST(ReliabilityCrash, KilledWriterLeavesItsTemporaryFileAndLaterProcessesLoad) {
    struct Row {
        const char *mode;
        bool whole;  // the temporary file holds the whole build (else its first 64 KiB)
    } rows[] = {{"die-in-write", false}, {"die-in-fsync", true}, {"die-in-rename", true}};

    const int n = processor_level();
    const std::string build = read_whole(BUILDS[n - 1]);
    ASSERT_GT(build.size(), 64u * 1024) << BUILDS[n - 1];
    const std::string copy_name = sha256_text(build) + ".so";
    const std::string loaded_line =
        "simd: procesor " + level_name(n) + ", použiteľné " + level_name(n) + ", verzia " + level_name(n) + " (cache)\n";

    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        TempDir dir;
        const std::string scratch = dir.str(), cache = scratch + "/cache";
        const Environment env = scratch_environment(scratch);

        const Child killed = spawn({HOST, row.mode}, env, scratch, "killed");
        const Ended end = wait_for(killed);
        ASSERT_EQ(end.signal, SIGKILL) << "exit " << end.exit_status << "\n" << end.out << end.err;
        // ".{copy}.{pid}.{16 random hex digits}.tmp"
        const std::vector<std::string> names = folder_names(cache);
        ASSERT_EQ(names.size(), 1u);
        const std::string leftover = names[0];
        const std::string stem = "." + copy_name + "." + std::to_string(killed.pid) + ".";
        ASSERT_EQ(leftover.size(), stem.size() + 16 + 4) << leftover;
        EXPECT_EQ(leftover.substr(0, stem.size()), stem);
        EXPECT_EQ(leftover.find_first_not_of("0123456789abcdef", stem.size()), stem.size() + 16) << leftover;
        EXPECT_TRUE(leftover.ends_with(".tmp")) << leftover;
        const std::string left = read_whole(cache + "/" + leftover);
        EXPECT_TRUE(left == (row.whole ? build : build.substr(0, 64 * 1024)))
            << "the temporary file holds " << left.size() << " bytes";
        EXPECT_FALSE(path_exists(env.at("TOV_SIMD_LOG"))) << "the trial never finished, so no report";

        // Two later processes: the first writes a sound copy, the second
        // loads it; neither touches the leftover.
        for (int later = 0; later < 2; ++later) {
            const Ended ok = run({HOST, "load"}, env, scratch, "later" + std::to_string(later));
            EXPECT_EQ(ok.exit_status, 0) << ok.err;
            EXPECT_EQ(ok.out, "init true\nfactory yes\n");
        }
        EXPECT_EQ(read_whole(env.at("TOV_SIMD_LOG")), loaded_line + loaded_line);
        EXPECT_EQ(folder_names(cache), (std::vector<std::string>{leftover, copy_name}));
        EXPECT_TRUE(read_whole(cache + "/" + copy_name) == build) << "the copy differs from " << BUILDS[n - 1];
        EXPECT_TRUE(read_whole(cache + "/" + leftover) == left) << "the leftover was changed";
    }
}

}  // namespace
}  // namespace krx::test
