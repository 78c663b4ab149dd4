/*
 * Checks that loader_init, loader_get_factory and loader_deinit are serialised by the loader's
 * mutex. One test races two first inits against a slow trial and expects a single trial with both
 * inits forwarded. The other swaps in level, route and entry functions that each ask, from a
 * second thread, whether the mutex is taken, and compares the places where it was.
 */
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/trial/trial_fakes.h"

namespace krx::test {
namespace {

using LoaderConcurrency = TrialTest;

// A memory-file route that takes its time, so that a second init arrives
// while the trial still runs.
RouteOutcome slow_memfd(const BuildRecord &build) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fake_memfd(build);
}

TEST_F(LoaderConcurrency, TwoFirstInitsShareOneTrialAndBothForward) {
    const TrialConfig slow = {FAKE_BUILDS, 4, fake_usable, fake_detected, slow_memfd, fake_cache};
    LOADS[4] = Loads::Memfd;
    Loader loader{{}, {}, &slow};
    std::latch start(2);
    bool results[2] = {false, false};

    std::vector<std::thread> threads;
    for (bool &result : results) {
        // The captured reference names a different array element for each thread, so the two never
        // write the same object.
        threads.emplace_back([&] {
            start.arrive_and_wait();
            result = loader_init(loader, "/m.so");
        });
    }
    // Joining comes before the checks because results, EVENTS and SPY are plain data without a
    // lock of their own.
    for (std::thread &t : threads) t.join();

    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(results[1]);
    EXPECT_EQ(count_of(EVENTS, "usable"), 1);
    EXPECT_EQ(count_of(EVENTS, "memfd"), 1);
    EXPECT_EQ(log(), "simd: procesor v4, použiteľné v4, verzia v4 (memfd)\n");
    EXPECT_EQ(SPY.inits, 2);
    EXPECT_EQ(loader.state.entry, &SPY_ENTRY);
    EXPECT_EQ(loader.state.init_count, 2u);
}

// Whether another thread finds the observed loader's mutex taken.
std::vector<std::string> HELD;
void probe(const char *where) {
    bool held = false;
    // The attempt needs another thread: calling try_lock on a std::mutex the caller already holds
    // is undefined behaviour.
    std::thread other([&] {
        held = !OBSERVED->mutex.try_lock();
        if (!held) OBSERVED->mutex.unlock();
    });
    other.join();
    if (held) HELD.push_back(where);
}

SimdLevel probing_usable() {
    probe("levels");
    return 4;
}
RouteOutcome probing_memfd(const BuildRecord &) {
    probe("route");
    // Failing here sends the trial on to the cache route, so both routes get probed.
    return {nullptr, nullptr, "memfd_create"};
}
RouteOutcome probing_cache(const BuildRecord &, std::string) {
    // Static, because the loader keeps calling through this entry after the route has returned.
    static const clap_plugin_entry probing_entry = {
        CLAP_VERSION_1_2_2,
        [](const char *) {
            probe("init");
            return true;
        },
        [] { probe("deinit"); },
        [](const char *) -> const void * {
            probe("get_factory");
            return nullptr;
        },
    };
    probe("cache");
    return {&probing_entry, "cache", {}};
}

TEST_F(LoaderConcurrency, MutexIsHeldThroughTheTrialAndEveryForwardedCall) {
    // probing_usable serves as both level functions, which is why "levels" is expected twice.
    const TrialConfig probing = {FAKE_BUILDS, 4, probing_usable, probing_usable, probing_memfd,
                                 probing_cache};
    Loader loader{{}, {}, &probing};
    OBSERVED = &loader;
    HELD.clear();

    ASSERT_TRUE(loader_init(loader, "/m.so"));
    loader_get_factory(loader, "clap.plugin-factory");
    loader_deinit(loader);

    EXPECT_EQ(HELD, (std::vector<std::string>{"levels", "levels", "route", "cache", "init",
                                              "get_factory", "deinit"}));
}

}  // namespace
}  // namespace krx::test
