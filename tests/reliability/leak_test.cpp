// Failing routes, many times over, in this process: the count of open
// descriptors must not move, and under the ASan build LeakSanitizer checks
// the memory of the same paths when the test process ends.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "front/front.h"
#include "loader/cache_route.h"
#include "loader/process_loader.h"
#include "loader/memfd_route.h"
#include "tests/cache/cache_build.h"
#include "tests/reliability/files.h"
#include "tests/reliability/seam_faults.h"

namespace krx::test {
namespace {

constexpr int ROUNDS = 100;

const std::string NO_FOLDER = "nie je prie\xC4\x8Dinok cache (LOCALAPPDATA / HOME)";
const std::string COPY_MISMATCH = "k\xC3\xB3pia v cache nesed\xC3\xAD so SHA-256";

// Runs route ROUNDS times; every round must fail with error, and the
// process must end up with the descriptors it started with.
void expect_no_descriptor_left(const std::string &what, const std::function<RouteOutcome()> &route,
                               const std::string &error) {
    const int before = open_fd_count();
    int wrong = 0;
    std::string last;
    for (int i = 0; i < ROUNDS; ++i) {
        RouteOutcome outcome = route();
        if (outcome.ok() || outcome.error != error) {
            ++wrong;
            last = outcome.error;
        }
    }
    EXPECT_EQ(wrong, 0) << what << ": last unexpected outcome \"" << last << "\"";
    EXPECT_EQ(open_fd_count(), before) << what;
}

TEST(ReliabilityLeaks, FailingMemoryFileRouteKeepsNoDescriptor) {
    struct Row {
        const char *what;
        std::map<std::string, int> faults;
        std::string error;
    } rows[] = {
        {"memfd_create refused", {{"memfd_create", EACCES}}, "memfd_create"},
        {"write interrupted", {{"memfd.write", EINTR}}, "memfd write"},
        {"write writes nothing", {{"memfd.write", RETURN_ZERO}}, "memfd write"},
        {"dlopen gives null, no message", {{"dlopen", 1}}, "dlopen: ?"},
    };
    for (const Row &row : rows) {
        FaultySeam faulty;
        seam().faults = row.faults;
        CacheBuild build(KRX_FIXTURE_GOOD);
        expect_no_descriptor_left(row.what, [&] { return memfd_route(build.record()); }, row.error);
        EXPECT_TRUE(seam().memfds.empty()) << row.what;
    }
}

TEST(ReliabilityLeaks, BuildThatTheDynamicLoaderRefusesKeepsNoDescriptor) {
    FaultySeam faulty;
    CacheBuild build(KRX_FIXTURE_MISSINGLIB);
    const int before = open_fd_count();
    for (int i = 0; i < ROUNDS; ++i) {
        RouteOutcome outcome = memfd_route(build.record());
        ASSERT_FALSE(outcome.ok());
        ASSERT_EQ(outcome.error.rfind("dlopen: ", 0), 0u) << outcome.error;
        ASSERT_NE(outcome.error.find("libkrx-absent.so"), std::string::npos) << outcome.error;
    }
    EXPECT_EQ(open_fd_count(), before);
}

TEST(ReliabilityLeaks, FailingCacheRouteKeepsNoDescriptorAndNoTemporaryFile) {
    TempDir dir;
    struct Row {
        const char *what;
        std::map<std::string, int> faults;
        bool folder_is_a_file;
        bool wrong_digest;  // the record's digest text is not its bytes'
        bool no_folder;     // no variable names a folder
        std::string step_error;
    } rows[] = {
        {"no folder", {}, false, false, true, NO_FOLDER},
        {"mkdir refused", {{"mkdir", EACCES}}, false, false, false, os_text(EACCES)},
        {"folder is a regular file", {}, true, false, false, os_text(EEXIST)},
        {"temporary file refused", {{"temp.open", EROFS}, {"unlink", EROFS}}, false, false, false, os_text(EROFS)},
        {"write: disk full", {{"temp.write", ENOSPC}}, false, false, false, os_text(ENOSPC)},
        {"write writes nothing", {{"temp.write", RETURN_ZERO}}, false, false, false, "failed to write whole buffer"},
        {"fsync fails", {{"temp.fsync", EIO}}, false, false, false, os_text(EIO)},
        {"rename fails", {{"rename", EXDEV}}, false, false, false, os_text(EXDEV)},
        {"every read fails", {{"copy.read", EIO}}, false, false, false, COPY_MISMATCH},
        {"copy does not match", {}, false, true, false, COPY_MISMATCH},
    };
    int n = 0;
    for (const Row &row : rows) {
        FaultySeam faulty;
        seam().faults = row.faults;
        const std::string folder = dir.str() + "/row" + std::to_string(n++);
        if (row.folder_is_a_file) write_whole(folder, "not a folder");
        if (!row.no_folder) seam().env = {{"TOV_SIMD_CACHE", folder}};
        CacheBuild build(KRX_FIXTURE_GOOD, row.wrong_digest ? std::string(64, 'a') : "");
        expect_no_descriptor_left(row.what, [&] { return cache_route(build.record(), "memfd_create"); },
                                  "memfd_create; cache: " + row.step_error);
        for (const std::string &name : folder_names(folder)) {
            EXPECT_FALSE(is_temp_name(name)) << row.what << ": " << name << " left behind";
        }
    }
}

// A copy that verifies but that dlopen refuses: the verified descriptor is
// closed every time.
TEST(ReliabilityLeaks, RefusedVerifiedCopyIsClosedEveryTime) {
    TempDir dir;
    FaultySeam faulty;
    seam().env = {{"TOV_SIMD_CACHE", dir.str()}};
    seam().faults = {{"dlopen", 1}};
    CacheBuild build(KRX_FIXTURE_GOOD);
    expect_no_descriptor_left("dlopen refused", [&] { return cache_route(build.record(), "memfd write"); },
                              "memfd write; dlopen: ?");
    EXPECT_EQ(folder_names(dir.str()), std::vector<std::string>{build.copy_name()});
}

// The whole module road, as a host takes it: entry, a factory request that
// runs a failing trial over the embedded builds, exit; again and again.
TEST(ReliabilityLeaks, RepeatedFailedHostLoadsKeepNothing) {
    TempDir dir;
    FaultySeam faulty;
    const std::string folder = dir.str() + "/cache";
    write_whole(folder, "not a folder");
    seam().env = {{"TOV_SIMD_CACHE", folder}, {"TOV_SIMD_LOG", dir.str() + "/simd.log"}};
    seam().faults = {{"memfd_create", EACCES}};
    constexpr int LOADS = 20;

    const int before = open_fd_count();
    for (int i = 0; i < LOADS; ++i) {
        front::Front front{};
        ASSERT_TRUE(front::front_module_entry(front, nullptr));
        ASSERT_EQ(front::front_get_factory(front, &LOADER_ENTRY), nullptr);
        ASSERT_TRUE(front::front_module_exit(front));
    }
    EXPECT_EQ(open_fd_count(), before);

    // One trial per load, each ending without a build.
    const std::string log = read_whole(dir.str() + "/simd.log");
    size_t lines = 0;
    for (size_t at = 0; (at = log.find(", ŽIADNA verzia\n", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(LOADS)) << log;
    EXPECT_EQ(read_whole(folder), "not a folder");
}

}  // namespace
}  // namespace krx::test
