/*
 * Runs the trial over four fake builds and checks which entry it returns, what it logs and the
 * order of its calls. The table test sets the levels and the outcome of each build's routes, then
 * calls run_build_trial directly. The last test goes through loader_init instead, with the OS seam
 * wrapped so that seam calls, route calls and the build's init land in one EVENTS list. The
 * levels, LOADS and EVENTS are shared globals, so a test sets its levels and outcomes before the
 * trial starts.
 */
#include <fcntl.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/trial/trial_fakes.h"

namespace krx::test {
namespace {

using Events = std::vector<std::string>;
// M loads at the first route; C fails there and loads from the cache; N fails both, so the walk
// goes down one level.
constexpr Loads M = Loads::Memfd;
constexpr Loads C = Loads::Cache;
constexpr Loads N = Loads::Neither;

struct WalkRow {
    const char *name;
    SimdLevel detected;
    SimdLevel usable;
    Loads loads[4];  // builds v1..v4
    const char *report;
    Events routes;   // route calls in order
    bool loaded;
};

// The walk starts at the usable level, not the detected one, and stops at the first build that
// loads. With detected 4 and usable 2 it calls memfd v2, cache v2, memfd v1, cache v1 and leaves
// v4 and v3 alone. The cache route is handed the memory file's error, shown in angle brackets. The
// report names a build's errors only when both of its routes failed.
const WalkRow WALKS[] = {
    {"V3ProcessorLoadsV3ByMemoryFile", 3, 3, {N, N, M, N},
     "procesor v3, použiteľné v3, verzia v3 (memfd)", {"memfd v3"}, true},
    {"LoweredToV2AndNothingLoads", 4, 2, {N, N, N, N},
     "procesor v4, použiteľné v2, "
     "v2 zlyhala: memfd_create; cache: nie je priečinok cache (LOCALAPPDATA / HOME), "
     "v1 zlyhala: dlopen: /proc/self/fd/5: invalid ELF header; cache: Permission denied (os "
     "error 13), ŽIADNA verzia",
     {"memfd v2", "cache v2 <memfd_create>", "memfd v1",
      "cache v1 <dlopen: /proc/self/fd/5: invalid ELF header>"},
     false},
    {"FirstFailsBothRoutesNextLoadsByMemoryFile", 4, 4, {N, N, M, N},
     "procesor v4, použiteľné v4, v4 zlyhala: dlopen: /proc/self/fd/7: cannot open shared "
     "object file: Operation not permitted; dlopen: /tmp/c/x.so: cannot open shared object "
     "file: Operation not permitted, verzia v3 (memfd)",
     {"memfd v4",
      "cache v4 <dlopen: /proc/self/fd/7: cannot open shared object file: Operation not "
      "permitted>",
      "memfd v3"},
     true},
    {"MemoryFileFailsCacheLoadsSameBuild", 3, 3, {N, N, C, N},
     "procesor v3, použiteľné v3, verzia v3 (cache)", {"memfd v3", "cache v3 <memfd write>"},
     true},
    {"BaselineProcessorTriesOnlyV1", 1, 1, {M, M, M, M},
     "procesor v1, použiteľné v1, verzia v1 (memfd)", {"memfd v1"}, true},
    {"LoweredToV1HigherBuildsPassedOver", 3, 1, {C, M, M, M},
     "procesor v3, použiteľné v1, verzia v1 (cache)",
     {"memfd v1", "cache v1 <dlopen: /proc/self/fd/5: invalid ELF header>"}, true},
    {"EveryCandidateFails", 4, 4, {N, N, N, N},
     "procesor v4, použiteľné v4, "
     "v4 zlyhala: dlopen: /proc/self/fd/7: cannot open shared object file: Operation not "
     "permitted; dlopen: /tmp/c/x.so: cannot open shared object file: Operation not permitted, "
     "v3 zlyhala: memfd write; cache: No space left on device (os error 28), "
     "v2 zlyhala: memfd_create; cache: nie je priečinok cache (LOCALAPPDATA / HOME), "
     "v1 zlyhala: dlopen: /proc/self/fd/5: invalid ELF header; cache: Permission denied (os "
     "error 13), ŽIADNA verzia",
     {"memfd v4",
      "cache v4 <dlopen: /proc/self/fd/7: cannot open shared object file: Operation not "
      "permitted>",
      "memfd v3", "cache v3 <memfd write>", "memfd v2", "cache v2 <memfd_create>", "memfd v1",
      "cache v1 <dlopen: /proc/self/fd/5: invalid ELF header>"},
     false},
};

// GoogleTest finds this overload by the row's type; otherwise a failing row would be printed as
// raw bytes.
void PrintTo(const WalkRow &row, std::ostream *out) { *out << row.name; }

class BuildTrialWalk : public TrialTest, public ::testing::WithParamInterface<WalkRow> {};
using BuildTrial = TrialTest;

TEST_P(BuildTrialWalk, WalksTheTableAndWritesOneReportLine) {
    const WalkRow &row = GetParam();
    DETECTED = row.detected;
    USABLE = row.usable;
    // LOADS is indexed by level but the row from 0, so level 3 takes loads[2].
    for (int level = 1; level <= 4; ++level) LOADS[level] = row.loads[level - 1];

    const clap_plugin_entry *entry = run_build_trial(FAKE_TRIAL);

    EXPECT_EQ(entry, row.loaded ? &SPY_ENTRY : nullptr);
    EXPECT_EQ(log(), std::string("simd: ") + row.report + "\n");
    // The whole list is compared, so a route call after a build has loaded, or a level asked for
    // twice, fails the row.
    Events expected = {"usable", "detected"};
    expected.insert(expected.end(), row.routes.begin(), row.routes.end());
    EXPECT_EQ(EVENTS, expected);
}

INSTANTIATE_TEST_SUITE_P(BuildTrial, BuildTrialWalk, ::testing::ValuesIn(WALKS),
                         [](const auto &row) { return std::string(row.param.name); });

// Levels, routes, getenv, open, the one write and close, and only then
// the build's init.
TEST_F(BuildTrial, CallsHappenInTrialOrderBeforeTheBuildsInit) {
    // A static needs no capture, so the lambdas below still convert to plain function pointers.
    static std::vector<std::string> *events = &EVENTS;
    os().getenv = [](const char *name) {
        events->push_back(std::string("getenv ") + name);
        // Going through os() here would call this replacement again without end.
        return REAL_OS.getenv(name);
    };
    os().open = [](const char *path, int flags, mode_t mode) {
        events->push_back("open");
        return REAL_OS.open(path, flags, mode);
    };
    os().write = [](int fd, const void *buf, size_t n) {
        events->push_back("write " + std::string(static_cast<const char *>(buf), n));
        return REAL_OS.write(fd, buf, n);
    };
    os().close = [](int fd) {
        events->push_back("close");
        return REAL_OS.close(fd);
    };
    // v3 is the first candidate although the processor has v4; its memory file fails, so both of
    // its routes are recorded.
    USABLE = 3;
    DETECTED = 4;
    LOADS[3] = Loads::Cache;
    Loader loader{{}, {}, &FAKE_TRIAL};

    EXPECT_TRUE(loader_init(loader, "/m.so"));

    const Events expected = {"usable",
                             "detected",
                             "memfd v3",
                             "cache v3 <memfd write>",
                             "getenv TOV_SIMD_LOG",
                             "open",
                             "write simd: procesor v4, použiteľné v3, verzia v3 (cache)\n",
                             "close",
                             "init"};
    EXPECT_EQ(EVENTS, expected);
}

}  // namespace
}  // namespace krx::test
