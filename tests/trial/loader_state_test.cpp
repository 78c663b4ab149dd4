/*
 * Checks how the loader's state (loaded flag, entry, count of inits that returned true) moves
 * through init, get_factory and deinit, and what reaches the loaded build. A table puts the loader
 * in a state and performs one operation; the later tests chain operations on one loader, starting
 * idle. Fake routes hand out spy builds that note their calls in SPY, while the trial's own calls
 * go to EVENTS, so the number of "usable" events is the number of trials. The last test forks,
 * because there the loader ends the process.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/trial/trial_fakes.h"

namespace krx::test {
namespace {

enum class Op { Init, GetFactory, Deinit };

// One row of the state table: the state before, the build, the operation,
// and what it returns, leaves behind and forwards.
struct StateRow {
    const char *name;
    bool loaded;
    uint32_t count;
    const clap_plugin_entry *build;  // the loaded build, or the one the trial loads
    bool trial_loads;                // only when not loaded
    bool build_init_result;
    Op op;
    bool result;  // init's result, or whether get_factory gave a pointer
    bool loaded_after;
    uint32_t count_after;
    int trials;
    // This and the next two count calls that reach the spy, not calls to the loader: a build that
    // lacks the member gives 0.
    int inits;
    int deinits;
    int factory_calls;
};

// Loading and counting are separate: in IdleInitBuildInitFalse the trial loads a build whose init
// refuses, so init returns false and the build stays loaded with a count of 0. Only a true init
// raises the count (2 to 3 in LoadedInitTrue). A deinit lowers a count above 0 even when the build
// has no deinit to call; at 0 it changes nothing and forwards nothing.
const StateRow STATE_TABLE[] = {
    // name                          loaded n  build             trial  init   op
    //   result loaded' n'  trials inits deinits factory
    {"IdleInitTrialLoadsNothing", false, 0, &SPY_ENTRY, false, true, Op::Init,
     false, false, 0, 1, 0, 0, 0},
    {"IdleInitBuildInitTrue", false, 0, &SPY_ENTRY, true, true, Op::Init,
     true, true, 1, 1, 1, 0, 0},
    {"IdleInitBuildInitFalse", false, 0, &SPY_ENTRY, true, false, Op::Init,
     false, true, 0, 1, 1, 0, 0},
    {"IdleInitBuildInitAbsent", false, 0, &BARE_ENTRY, true, true, Op::Init,
     false, true, 0, 1, 0, 0, 0},
    {"IdleGetFactory", false, 0, &SPY_ENTRY, true, true, Op::GetFactory,
     false, false, 0, 0, 0, 0, 0},
    {"IdleDeinit", false, 0, &SPY_ENTRY, true, true, Op::Deinit,
     false, false, 0, 0, 0, 0, 0},
    {"LoadedInitTrue", true, 2, &SPY_ENTRY, false, true, Op::Init,
     true, true, 3, 0, 1, 0, 0},
    {"LoadedInitFalse", true, 2, &SPY_ENTRY, false, false, Op::Init,
     false, true, 2, 0, 1, 0, 0},
    {"LoadedInitAbsent", true, 2, &BARE_ENTRY, false, true, Op::Init,
     false, true, 2, 0, 0, 0, 0},
    {"LoadedGetFactoryWithNoInitCounted", true, 0, &SPY_ENTRY, false, true, Op::GetFactory,
     true, true, 0, 0, 0, 0, 1},
    {"LoadedGetFactoryAbsent", true, 1, &INIT_ONLY_ENTRY, false, true, Op::GetFactory,
     false, true, 1, 0, 0, 0, 0},
    {"LoadedDeinitCounted", true, 2, &SPY_ENTRY, false, true, Op::Deinit,
     false, true, 1, 0, 0, 1, 0},
    {"LoadedDeinitAbsentCountStillDrops", true, 1, &INIT_ONLY_ENTRY, false, true, Op::Deinit,
     false, true, 0, 0, 0, 0, 0},
    {"LoadedDeinitNoneCounted", true, 0, &SPY_ENTRY, false, true, Op::Deinit,
     false, true, 0, 0, 0, 0, 0},
};

void PrintTo(const StateRow &row, std::ostream *out) { *out << row.name; }

class LoaderStateTable : public TrialTest, public ::testing::WithParamInterface<StateRow> {};

TEST_P(LoaderStateTable, OperationGivesResultAndNextState) {
    const StateRow &row = GetParam();
    // With level 1 as the only candidate, LOADS[1] alone decides whether the trial loads.
    USABLE = DETECTED = 1;
    LOADS[1] = row.trial_loads ? Loads::Memfd : Loads::Neither;
    ROUTE_ENTRY = row.build;
    SPY.init_result = row.build_init_result;
    Loader loader{{}, {}, &FAKE_TRIAL};
    // The loaded state is set by hand rather than by an earlier init, so the counters checked
    // below hold this one operation only.
    if (row.loaded) loader.state = {true, row.build, row.count};

    // loader_deinit gives no result, so Deinit rows keep this false and expect false.
    bool result = false;
    switch (row.op) {
        case Op::Init: result = loader_init(loader, "/m.so"); break;
        case Op::GetFactory:
            result = loader_get_factory(loader, "clap.plugin-factory") != nullptr;
            break;
        case Op::Deinit: loader_deinit(loader); break;
    }

    EXPECT_EQ(result, row.result);
    EXPECT_EQ(loader.state.loaded, row.loaded_after);
    // An idle loader must hold a null entry, not a leftover one.
    EXPECT_EQ(loader.state.entry, row.loaded_after ? row.build : nullptr);
    EXPECT_EQ(loader.state.init_count, row.count_after);
    EXPECT_EQ(count_of(EVENTS, "usable"), row.trials);
    EXPECT_EQ(SPY.inits, row.inits);
    EXPECT_EQ(SPY.deinits, row.deinits);
    EXPECT_EQ(SPY.factory_calls, row.factory_calls);
}

INSTANTIATE_TEST_SUITE_P(LoaderState, LoaderStateTable, ::testing::ValuesIn(STATE_TABLE),
                         [](const auto &row) { return std::string(row.param.name); });

using LoaderState = TrialTest;

// The count goes 1, 2, then 1, 0; the third deinit finds 0, so it is not forwarded and the
// unsigned count does not wrap. The single log line shows that the second init ran no trial.
TEST_F(LoaderState, TwoInitsThenThreeDeinitsMatchOneForOne) {
    LOADS[4] = Loads::Memfd;
    Loader loader{{}, {}, &FAKE_TRIAL};

    EXPECT_TRUE(loader_init(loader, "/m.so"));
    EXPECT_TRUE(loader_init(loader, "/m.so"));
    loader_deinit(loader);
    loader_deinit(loader);
    loader_deinit(loader);

    EXPECT_EQ(count_of(EVENTS, "usable"), 1);
    EXPECT_EQ(SPY.inits, 2);
    EXPECT_EQ(SPY.deinits, 2);
    EXPECT_EQ(loader.state.init_count, 0u);
    EXPECT_EQ(log(), "simd: procesor v4, použiteľné v4, verzia v4 (memfd)\n");
}

TEST_F(LoaderState, TrialThatLoadsNothingIsRunAfreshByTheNextInit) {
    USABLE = DETECTED = 2;
    Loader loader{{}, {}, &FAKE_TRIAL};

    EXPECT_FALSE(loader_init(loader, "/m.so"));
    EXPECT_EQ(loader_get_factory(loader, "clap.plugin-factory"), nullptr);
    loader_deinit(loader);
    EXPECT_FALSE(loader_init(loader, "/m.so"));
    EXPECT_EQ(loader_get_factory(loader, "clap.plugin-factory"), nullptr);

    EXPECT_FALSE(loader.state.loaded);
    EXPECT_EQ(loader.state.init_count, 0u);
    // Two of each: the second trial starts again at v2 instead of going on from where the first
    // one ended.
    EXPECT_EQ(count_of(EVENTS, "memfd v2"), 2);
    EXPECT_EQ(count_of(EVENTS, "cache v1"), 2);
    const std::string line =
        "simd: procesor v2, použiteľné v2, v2 zlyhala: memfd_create; cache: nie je priečinok "
        "cache (LOCALAPPDATA / HOME), v1 zlyhala: dlopen: /proc/self/fd/5: invalid ELF header; "
        "cache: Permission denied (os error 13), ŽIADNA verzia\n";
    // Each trial appends its own line, even when the text is the same.
    EXPECT_EQ(log(), line + line);
    EXPECT_EQ(SPY.inits + SPY.deinits + SPY.factory_calls, 0);
}

TEST_F(LoaderState, BuildThatRefusesItsFirstInitStaysLoaded) {
    LOADS[3] = Loads::Memfd;
    USABLE = 3;
    SPY.init_result = false;
    Loader loader{{}, {}, &FAKE_TRIAL};

    EXPECT_FALSE(loader_init(loader, "/m.so"));
    EXPECT_EQ(log(), "simd: procesor v4, použiteľné v3, verzia v3 (memfd)\n");
    // No init has returned true yet, so there is nothing to pair this deinit with and the build
    // must not see it.
    loader_deinit(loader);
    EXPECT_EQ(SPY.deinits, 0);
    // Factories need a loaded build, not a counted init.
    EXPECT_EQ(loader_get_factory(loader, "clap.plugin-factory"), &FAKE_FACTORY);

    // The same build now accepts: the call goes straight to it without a second trial, and the
    // count rises from 0 to 1.
    SPY.init_result = true;
    EXPECT_TRUE(loader_init(loader, "/m.so"));
    EXPECT_EQ(loader.state.init_count, 1u);
    EXPECT_EQ(SPY.inits, 2);
    EXPECT_EQ(count_of(EVENTS, "usable"), 1);
    loader_deinit(loader);
    EXPECT_EQ(SPY.deinits, 1);
}

TEST_F(LoaderState, StateIsRecordedBeforeEachCallIntoTheBuild) {
    LOADS[2] = Loads::Cache;
    Loader loader{{}, {}, &FAKE_TRIAL};
    // Lets the spy note this loader's state from inside its init and deinit.
    OBSERVED = &loader;

    ASSERT_TRUE(loader_init(loader, "/m.so"));
    ASSERT_TRUE(loader_init(loader, "/m.so"));
    loader_deinit(loader);
    loader_deinit(loader);

    ASSERT_EQ(SPY.seen_at_init.size(), 2u);
    // The entry is already recorded when the build's first init runs, but the count is raised only
    // after the build has answered true: the first call sees 0, the second sees 1.
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(SPY.seen_at_init[i].loaded);
        EXPECT_EQ(SPY.seen_at_init[i].entry, &SPY_ENTRY);
        EXPECT_EQ(SPY.seen_at_init[i].init_count, i);
    }
    // Each deinit arrives with the count already lowered.
    EXPECT_EQ(SPY.count_at_deinit, (std::vector<uint32_t>{1, 0}));
}

TEST_F(LoaderState, PathPointerIsHandedOnUnchanged) {
    LOADS[4] = Loads::Memfd;
    Loader loader{{}, {}, &FAKE_TRIAL};
    const std::string first = "/usr/lib/vst3/KRX-DAL.vst3/Contents/x86_64-linux/KRX-DAL.so";
    // Same text in a different buffer, so a loader that kept the first pointer or compared the
    // text would be caught.
    const std::string second = first;
    const std::string empty;

    loader_init(loader, first.c_str());
    loader_init(loader, second.c_str());
    loader_init(loader, empty.c_str());

    // Elements are const char pointers, so this compares addresses, not text; the three strings
    // must stay alive until here.
    EXPECT_EQ(SPY.paths, (std::vector<const char *>{first.c_str(), second.c_str(), empty.c_str()}));
}

TEST_F(LoaderState, FactoryIdsAndAnswersPassThroughUnchanged) {
    LOADS[4] = Loads::Memfd;
    Loader loader{{}, {}, &FAKE_TRIAL};
    ASSERT_TRUE(loader_init(loader, "/m.so"));

    // Includes an empty id and ids the loader might be tempted to filter; what to answer is the
    // build's decision.
    const std::string ids[] = {
        "clap.plugin-factory",
        "clap.plugin-factory-info-as-vst3/1",
        "clap.plugin-factory-info-as-vst3/0",
        "clap.preset-discovery-factory/draft-2",
        "",
    };
    for (const std::string &id : ids) {
        SCOPED_TRACE(id);
        const void *answer = loader_get_factory(loader, id.c_str());
        // Checked before the direct call to the spy below, which records its id as well. The
        // comparison is of addresses.
        EXPECT_EQ(SPY.last_id, id.c_str());
        EXPECT_EQ(answer, spy_get_factory(id.c_str()));
    }
    // A null id is forwarded too: last_id still held the address of the empty id and becomes null.
    EXPECT_EQ(loader_get_factory(loader, nullptr), nullptr);
    EXPECT_EQ(SPY.last_id, nullptr);
}


// The loader never reads a build's CLAP version: a record of 0.0.0 or 9.9.9
// is loaded, and all three members are forwarded.
TEST_F(LoaderState, BuildsVersionIsNeverRead) {
    static const clap_plugin_entry ZERO = {{0, 0, 0}, spy_init, spy_deinit, spy_get_factory};
    static const clap_plugin_entry NINES = {{9, 9, 9}, spy_init, spy_deinit, spy_get_factory};
    for (const clap_plugin_entry *entry : {&ZERO, &NINES}) {
        SCOPED_TRACE(entry->clap_version.major);
        // The counts below are per entry, so those of the first round must not carry over into the
        // second.
        SPY = BuildSpy{};
        LOADS[4] = Loads::Memfd;
        ROUTE_ENTRY = entry;
        Loader loader{{}, {}, &FAKE_TRIAL};
        EXPECT_TRUE(loader_init(loader, "/m.so"));
        EXPECT_EQ(loader_get_factory(loader, "clap.plugin-factory"), &FAKE_FACTORY);
        loader_deinit(loader);
        EXPECT_EQ(SPY.inits, 1);
        EXPECT_EQ(SPY.factory_calls, 1);
        EXPECT_EQ(SPY.deinits, 1);
    }
}

// A build whose init returns a byte other than 0 or 1 (its bool is only a
// byte in AL): any non-zero byte is true, and the loader hands on exactly 1.
unsigned char init_returning_two(const char *) {
    ++SPY.inits;
    return 2;
}
// Both 0x80 and 2 have their lowest bit clear, so a loader looking only at that bit would take
// them for false.
unsigned char init_returning_0x80(const char *) {
    ++SPY.inits;
    return 0x80;
}

TEST_F(LoaderState, InitResultIsExactlyTrueOrFalse) {
    struct Row {
        unsigned char (*init)(const char *);
        unsigned char result_byte;
        uint32_t count;
    } rows[] = {{init_returning_two, 1, 1}, {init_returning_0x80, 1, 1}};
    for (const Row &row : rows) {
        // Lives as long as the loader of this round, which keeps a pointer to it.
        clap_plugin_entry entry = {CLAP_VERSION_1_2_2, nullptr, spy_deinit, spy_get_factory};
        static_assert(sizeof entry.init == sizeof row.init);
        // The return types differ, so an assignment would not compile; copying the pointer's bytes
        // fills the slot, and the assertion above makes sure that the sizes agree.
        std::memcpy(&entry.init, &row.init, sizeof row.init);
        LOADS[4] = Loads::Memfd;
        ROUTE_ENTRY = &entry;
        Loader loader{{}, {}, &FAKE_TRIAL};
        const bool result = loader_init(loader, "/m.so");
        unsigned char byte;
        // Looks at the stored byte itself, since a comparison of bool values could hide a 2 or
        // 0x80 handed on as it came.
        std::memcpy(&byte, &result, 1);
        EXPECT_EQ(byte, row.result_byte);
        EXPECT_EQ(loader.state.init_count, row.count);
    }
}

// Memory exhausted inside the loader ends the process at once with SIGABRT
// and writes nothing: no "terminate called ..." from the C++ runtime on
// standard error.
RouteOutcome route_out_of_memory(const BuildRecord &) { throw std::bad_alloc(); }

TEST_F(LoaderState, MemoryExhaustionEndsTheProcessWithoutAWord) {
    // The memory-file route throws on its first call, inside the trial, so the exception meets the
    // loader before any build is loaded.
    static const TrialConfig EXHAUSTED = {FAKE_BUILDS, 4, fake_usable, fake_detected, route_out_of_memory,
                                          fake_cache};
    const std::string err_path = dir.str() + "/stderr";
    // The abort must end a child, so that this process is left to examine how it died.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The C++ runtime would write its message to descriptor 2, so the child points that at a
        // file the parent can read.
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(err, 2);
        Loader loader{{}, {}, &EXHAUSTED};
        (void)loader_init(loader, "/m.so");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // If loader_init returned, the child would reach its _exit(0) and this fails with "exit 0".
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    // Read only after waitpid, when the child can write no more.
    EXPECT_EQ(read_file(err_path), "");
}

}  // namespace
}  // namespace krx::test
