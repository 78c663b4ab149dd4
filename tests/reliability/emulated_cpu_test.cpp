// The bundle on emulated processors (qemu-user runs the scan tool itself):
// the loader's report names the level that the dynamic loader finds on the
// same model, and the build of that level loads from a memory file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/reliability/files.h"
#include "tests/reliability/processes.h"
#include "tests/support/test_support.h"

namespace krx::test {
namespace {

const std::string BUNDLE = KRX_BUNDLE;
const std::string SCAN = KRX_SCAN;
const std::string QEMU = "/usr/bin/qemu-x86_64";
const std::string LD_SO = "/lib64/ld-linux-x86-64.so.2";

// The highest "x86-64-vN (supported, searched)" in ld.so --help; 1 when it
// names none (the baseline is not listed); 0 when the text lists no level
// at all.
int dynamic_loader_level(const std::string &help) {
    std::istringstream lines(help);
    bool listed = false;
    int best = 1;
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("x86-64-v");
        if (at == std::string::npos || at + 8 >= line.size()) continue;
        listed = true;
        const int level = line[at + 8] - '0';
        if (line.find("(supported, searched)") != std::string::npos && level > best) best = level;
    }
    return listed ? best : 0;
}

TEST(ReliabilityEmulatedCpu, ReportNamesTheDynamicLoadersLevelAndItsBuildLoads) {
    if (!path_exists(QEMU)) GTEST_SKIP() << QEMU << " is not installed";
    if (!std::string(KRX_SANITIZE_TEXT).empty()) {
        GTEST_SKIP() << "the sanitizer runtime's shadow memory does not fit under qemu-user";
    }
    for (const char *model : {"qemu64", "Nehalem", "Haswell"}) {
        SCOPED_TRACE(model);
        TempDir dir;
        const std::string scratch = dir.str();
        const Environment env = scratch_environment(scratch);

        const Ended help = run({QEMU, "-cpu", model, LD_SO, "--help"}, env, scratch, "ld-help");
        ASSERT_EQ(help.exit_status, 0) << help.err;
        const int level = dynamic_loader_level(help.out);
        ASSERT_GE(level, 1) << help.out;

        const Ended scan = run({QEMU, "-cpu", model, SCAN, BUNDLE}, env, scratch, "scan");
        EXPECT_EQ(scan.exit_status, 0) << scan.out << scan.err;
        EXPECT_NE(scan.out.find("GetPluginFactory factory\n"), std::string::npos) << scan.out;
        EXPECT_EQ(read_whole(env.at("TOV_SIMD_LOG")), "simd: procesor " + level_name(level) + ", použiteľné " +
                                                          level_name(level) + ", verzia " + level_name(level) +
                                                          " (memfd)\n");
        EXPECT_FALSE(path_exists(env.at("TOV_SIMD_CACHE")));
    }
}

}  // namespace
}  // namespace krx::test
