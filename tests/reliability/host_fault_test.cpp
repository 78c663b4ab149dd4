// The scan tool (a host) loading the bundle with memory files refused and
// its cache folder on a file system that cannot take the copy: the host is
// given a null factory, exits its module normally and nothing is left in
// the folder.
#include <gtest/gtest.h>

#include <string>

#include "tests/reliability/files.h"
#include "tests/reliability/mounts.h"
#include "tests/reliability/processes.h"
#include "tests/support/test_support.h"

namespace krx::test {
namespace {

// The test forks a child with its own mount namespace, mounts a faulty tmpfs per row there, and
// runs the scan command through DENY with the cache pointed at that mount. It then compares exit
// status, output and the whole log with what the row predicts. Expectations fail in the child's
// copy of the test state, so the parent learns of them only through the status.
const std::string BUNDLE = KRX_BUNDLE;
const std::string SCAN = KRX_SCAN;
const std::string DENY = KRX_DENY_MEMFD;

TEST(ReliabilityDiskFaults, ScanToolGetsANullFactoryFromAFullOrReadOnlyCache) {
    TempDir dir;
    const std::string scratch = dir.str();
    const int n = processor_level();
    int status = 0;
    const std::string why = in_own_mounts(
        [&] {
            struct Row {
                const char *what;
                const char *options;
                bool read_only;
                std::string step_error;
            } rows[] = {
                {"tiny tmpfs", "size=64k,mode=0700", false, os_text(ENOSPC)},
                {"read-only tmpfs", "size=1m,mode=0700", true, os_text(EROFS)},
            };
            int i = 0;
            for (const Row &row : rows) {
                SCOPED_TRACE(row.what);
                // The increment falls between the two names: the first row mounts fs0 but logs to
                // simd1.log. A log per row lets the exact comparison below see one trial.
                const std::string mount_point = scratch + "/fs" + std::to_string(i++);
                if (!mount_tmpfs(mount_point, row.options, row.read_only)) return false;
                Environment env = scratch_environment(scratch);
                env["TOV_SIMD_CACHE"] = mount_point;
                env["TOV_SIMD_LOG"] = scratch + "/simd" + std::to_string(i) + ".log";

                const Ended scan = run({DENY, SCAN, BUNDLE}, env, scratch, "scan");
                EXPECT_EQ(scan.exit_status, 4) << scan.out << scan.err;
                EXPECT_NE(scan.out.find("ModuleEntry true\nGetPluginFactory null\nModuleExit true\ndlclose 0\n"),
                          std::string::npos)
                    << scan.out;
                // With n = 2 and ENOSPC this builds "procesor v2, použiteľné v2, v2 zlyhala: …(os
                // error 28), v1 zlyhala: …(os error 28)".
                std::string line = "simd: procesor " + level_name(n) + ", použiteľné " + level_name(n);
                for (int level = n; level >= 1; --level) {
                    line += ", " + level_name(level) + " zlyhala: memfd_create; cache: " + row.step_error;
                }
                EXPECT_EQ(read_whole(env["TOV_SIMD_LOG"]), line + ", ŽIADNA verzia\n");
                // Must precede the unmount, which would uncover the empty directory beneath and
                // make this pass regardless.
                EXPECT_TRUE(folder_names(mount_point).empty());
                ::umount(mount_point.c_str());
            }
            return !::testing::Test::HasFailure();
        },
        status);
    // A reason means the body never ran, so status says nothing about the loader.
    if (!why.empty()) GTEST_SKIP() << why << " (needs root or user namespaces)";
    EXPECT_EQ(status, 0) << "see the failures the child printed above";
}

}  // namespace
}  // namespace krx::test
