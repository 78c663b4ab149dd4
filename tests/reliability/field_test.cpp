// The bundle among the things a host's process holds in the field: another
// plug-in's library loaded through a /proc/self/fd name that has since been
// freed, a host that loaded the module itself that way, a FIFO for the
// report, and hosts in PID namespaces of their own sharing one cache folder
// and one report file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/reliability/files.h"
#include "tests/reliability/processes.h"
#include "tests/support/test_support.h"

namespace krx::test {
namespace {

const std::string BUNDLE = KRX_BUNDLE;
const std::string MODULE = KRX_MODULE;
const std::string SCAN = KRX_SCAN;
const std::string DENY = KRX_DENY_MEMFD;
const std::string FIELD_HOST = KRX_FIELD_HOST;
const std::string FOREIGN = KRX_FIXTURE_GOOD;  // a CLAP library with no plug-in
const std::string BUILDS[4] = {KRX_BUILD_V1, KRX_BUILD_V2, KRX_BUILD_V3, KRX_BUILD_V4};

std::string loaded_line(const char *route) {
    const std::string n = level_name(processor_level());
    return "simd: procesor " + n + ", použiteľné " + n + ", verzia " + n + " (" + route + ")\n";
}

// The host is shown the module's own class, and the report names the route
// that the module's build took, whether a freed /proc/self/fd name belongs
// to another library or to the module itself.
TEST(ReliabilityField, LibrariesUnderFreedDescriptorNamesAreNeverTakenForTheBuild) {
    struct Row {
        const char *what;
        std::vector<std::string> argv;
        const char *route;
    } rows[] = {
        {"a foreign library first, memory file", {FIELD_HOST, "foreign-first", MODULE, FOREIGN}, "memfd"},
        {"a foreign library first, cache copy", {DENY, FIELD_HOST, "foreign-first", MODULE, FOREIGN}, "cache"},
        {"the module loaded through a descriptor", {FIELD_HOST, "self-by-fd", MODULE}, "memfd"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const Environment env = scratch_environment(dir.str());
        const Ended host = run(row.argv, env, dir.str());
        EXPECT_EQ(host.exit_status, 0) << host.out << host.err;
        EXPECT_NE(host.out.find("GetPluginFactory factory\nclasses 1\nclass KRX-DAL\nModuleExit true\n"),
                  std::string::npos)
            << host.out;
        EXPECT_EQ(read_whole(env.at("TOV_SIMD_LOG")), loaded_line(row.route));
    }
}

// A FIFO with no reader as TOV_SIMD_LOG: the host's first GetPluginFactory
// returns with the factory instead of hanging (the scan is given a minute).
TEST(ReliabilityField, FifoAsTheReportFileNeverHangsTheHost) {
    TempDir dir;
    Environment env = scratch_environment(dir.str());
    env["TOV_SIMD_LOG"] = dir.str() + "/simd.fifo";
    ASSERT_EQ(::mkfifo(env["TOV_SIMD_LOG"].c_str(), 0600), 0);
    const Ended scan = run({"/usr/bin/timeout", "60", SCAN, BUNDLE}, env, dir.str());
    EXPECT_EQ(scan.exit_status, 0) << scan.out << scan.err;
    EXPECT_NE(scan.out.find("GetPluginFactory factory\n"), std::string::npos) << scan.out;
}

// Hosts in PID namespaces of their own are all process 1 there: with memory
// files refused they race for one empty cache folder under the same process
// id, and all load the top build; every report line reaches the shared file
// whole, and only the copy is left in the folder.
TEST(ReliabilityField, HostsInTheirOwnPidNamespacesShareOneFolderAndOneReport) {
    TempDir probe_dir;
    const Ended probe = run({"/usr/bin/unshare", "--pid", "--fork", "/bin/true"},
                            scratch_environment(probe_dir.str()), probe_dir.str());
    if (probe.exit_status != 0) GTEST_SKIP() << "no PID namespace can be made here: " << probe.err;

    constexpr int HOSTS = 24;
    const int n = processor_level();
    const std::string copy_name = sha256_text(read_whole(BUILDS[n - 1])) + ".so";
    TempDir dir;
    const std::string scratch = dir.str();
    std::filesystem::create_directories(scratch + "/cache");
    const std::vector<Ended> ends = run_together(
        HOSTS, {"/usr/bin/unshare", "--pid", "--fork", DENY, SCAN, BUNDLE},
        [&](int) { return scratch_environment(scratch); }, scratch);
    ASSERT_EQ(ends.size(), size_t(HOSTS));
    for (int i = 0; i < HOSTS; ++i) {
        EXPECT_EQ(ends[i].exit_status, 0) << "host " << i << ":\n" << ends[i].out << ends[i].err;
    }
    std::string expected;
    for (int i = 0; i < HOSTS; ++i) expected += loaded_line("cache");
    EXPECT_EQ(read_whole(scratch + "/simd.log"), expected);
    EXPECT_EQ(folder_names(scratch + "/cache"), std::vector<std::string>{copy_name});
}

}  // namespace
}  // namespace krx::test
