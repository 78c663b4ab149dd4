// Hosts that ask for the factory from several threads at once.
#include <atomic>
#include <thread>
#include <vector>

#include "tests/front/front_fixture.h"

namespace krx::test {
namespace {

std::atomic<int> inits{0};
bool counting_init(const char *) {
    ++inits;
    return true;
}

TEST_F(VstFront, ConcurrentFirstRequestsShareOneInitAndOneFactory) {
    answer_like_a_build();
    // The fake's call log is not thread-safe; count init on its own.
    entry.init = counting_init;
    entry.get_factory = [](const char *id) -> const void * {
        return std::string(id) == "clap.plugin-factory" ? &FAKE_PLUGINS : nullptr;
    };
    entry.deinit = [] {};
    constexpr int THREADS = 8;
    std::vector<vst3::FUnknown *> got(THREADS, nullptr);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            front::front_module_entry(front, nullptr);
            got[i] = front::front_get_factory(front, &entry);
        });
    }
    go = true;
    for (auto &t : threads) t.join();
    EXPECT_EQ(inits.load(), 1);
    ASSERT_NE(got[0], nullptr);
    for (vst3::FUnknown *f : got) EXPECT_EQ(f, got[0]);
    EXPECT_EQ(refs(got[0]), THREADS + 1u);
    for (vst3::FUnknown *f : got) f->vtbl->release(f);
    for (int i = 0; i < THREADS; ++i) front::front_module_exit(front);
}

}  // namespace
}  // namespace krx::test
