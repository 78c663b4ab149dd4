// Fakes for the trial and loader tests: four builds that only carry their
// levels, scripted route and level functions that record their calls, and
// in-process build entries that count what reaches them.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader/loader.h"
#include "loader/trial.h"
#include "tests/support/test_support.h"

namespace krx::test {

// The calls the fakes saw, in order: "usable", "detected", "memfd v3",
// "cache v3 <memfd text received>", "init", ...
inline std::vector<std::string> EVENTS;

// Levels the fake level functions answer.
inline SimdLevel USABLE = 4;
inline SimdLevel DETECTED = 4;

inline SimdLevel fake_usable() {
    EVENTS.push_back("usable");
    return USABLE;
}
inline SimdLevel fake_detected() {
    EVENTS.push_back("detected");
    return DETECTED;
}

// How a build loads in the fake routes: by the memory file, by the cache
// folder, or not at all.
enum class Loads { Memfd, Cache, Neither };

// Per level (index 1..4): how the build loads and the texts its routes give.
inline Loads LOADS[5] = {Loads::Neither, Loads::Neither, Loads::Neither, Loads::Neither,
                         Loads::Neither};
inline const char *const MEMFD_ERROR[5] = {
    "",
    "dlopen: /proc/self/fd/5: invalid ELF header",
    "memfd_create",
    "memfd write",
    "dlopen: /proc/self/fd/7: cannot open shared object file: Operation not permitted",
};
inline const char *const CACHE_ERROR[5] = {
    "",
    "dlopen: /proc/self/fd/5: invalid ELF header; cache: Permission denied (os error 13)",
    "memfd_create; cache: nie je priečinok cache (LOCALAPPDATA / HOME)",
    "memfd write; cache: No space left on device (os error 28)",
    "dlopen: /proc/self/fd/7: cannot open shared object file: Operation not permitted; "
    "dlopen: /tmp/c/x.so: cannot open shared object file: Operation not permitted",
};

// The entry that a successful fake route yields.
inline const clap_plugin_entry *ROUTE_ENTRY = nullptr;

inline std::string level_text(const BuildRecord &build) { return LEVEL_NAMES[build.level - 1]; }

inline RouteOutcome fake_memfd(const BuildRecord &build) {
    EVENTS.push_back("memfd " + level_text(build));
    if (LOADS[build.level] == Loads::Memfd) return {ROUTE_ENTRY, "memfd", {}};
    return {nullptr, nullptr, MEMFD_ERROR[build.level]};
}

inline RouteOutcome fake_cache(const BuildRecord &build, std::string memfd_error) {
    EVENTS.push_back("cache " + level_text(build) + " <" + memfd_error + ">");
    if (LOADS[build.level] == Loads::Cache) return {ROUTE_ENTRY, "cache", {}};
    return {nullptr, nullptr, CACHE_ERROR[build.level]};
}

// Four builds in the embedded table's order; the trial reads only level.
inline const BuildRecord FAKE_BUILDS[4] = {
    {nullptr, 0, nullptr, 0, 4},
    {nullptr, 0, nullptr, 0, 3},
    {nullptr, 0, nullptr, 0, 2},
    {nullptr, 0, nullptr, 0, 1},
};

inline const TrialConfig FAKE_TRIAL = {FAKE_BUILDS, 4, fake_usable, fake_detected, fake_memfd,
                                       fake_cache};

// What reached the fake build's entry.
struct BuildSpy {
    int inits = 0;
    int deinits = 0;
    int factory_calls = 0;
    bool init_result = true;          // what the next init returns
    std::vector<const char *> paths;  // every path pointer init received
    const char *last_id = nullptr;
    // Loader state as the build saw it on its calls, when OBSERVED is set.
    std::vector<LoaderState> seen_at_init;
    std::vector<uint32_t> count_at_deinit;
};
inline BuildSpy SPY;
inline Loader *OBSERVED = nullptr;

// The one factory the fake build answers, for "clap.plugin-factory".
inline const clap_plugin_factory FAKE_FACTORY = {};

inline bool spy_init(const char *path) {
    EVENTS.push_back("init");
    ++SPY.inits;
    SPY.paths.push_back(path);
    if (OBSERVED != nullptr) SPY.seen_at_init.push_back(OBSERVED->state);
    return SPY.init_result;
}
inline void spy_deinit() {
    ++SPY.deinits;
    if (OBSERVED != nullptr) SPY.count_at_deinit.push_back(OBSERVED->state.init_count);
}
inline const void *spy_get_factory(const char *id) {
    ++SPY.factory_calls;
    SPY.last_id = id;
    if (id != nullptr && std::strcmp(id, "clap.plugin-factory") == 0) return &FAKE_FACTORY;
    return nullptr;
}

// A build with all three members, one with init only, one with none.
inline const clap_plugin_entry SPY_ENTRY = {CLAP_VERSION_1_2_2, spy_init, spy_deinit,
                                            spy_get_factory};
inline const clap_plugin_entry INIT_ONLY_ENTRY = {CLAP_VERSION_1_2_2, spy_init, nullptr, nullptr};
inline const clap_plugin_entry BARE_ENTRY = {CLAP_VERSION_1_2_2, nullptr, nullptr, nullptr};

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline int count_of(const std::vector<std::string> &events, const std::string &what) {
    int n = 0;
    for (const std::string &e : events) n += e.rfind(what, 0) == 0;
    return n;
}

// Resets every fake and points TOV_SIMD_LOG at a fresh file in a scratch
// folder, so each test reads exactly the lines of its own trials.
class TrialTest : public ::testing::Test {
protected:
    void SetUp() override {
        EVENTS.clear();
        USABLE = 4;
        DETECTED = 4;
        for (Loads &l : LOADS) l = Loads::Neither;
        ROUTE_ENTRY = &SPY_ENTRY;
        SPY = BuildSpy{};
        OBSERVED = nullptr;
        log_path = dir.str() + "/simd.log";
        ::setenv("TOV_SIMD_LOG", log_path.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TOV_SIMD_LOG"); }

    std::string log() const { return read_file(log_path); }

    TempDir dir;
    std::string log_path;
    OsGuard guard;
};

}  // namespace krx::test
