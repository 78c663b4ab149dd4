// First questions from several threads at once: every thread gets the same
// levels, and the shared answers are read and written without a data race.
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

#include "loader/simd_level.h"
#include "tests/support/test_support.h"

namespace krx {
namespace {

TEST(SimdUsable, RacingFirstCallsAgree) {
    EXPECT_EQ(test::run_in_child([] {
                  ::unsetenv("TOV_SIMD");
                  constexpr int THREADS = 8;
                  std::latch start(THREADS);
                  SimdLevel detected[THREADS] = {};
                  SimdLevel usable[THREADS] = {};
                  std::vector<std::thread> threads;
                  for (int i = 0; i < THREADS; ++i) {
                      threads.emplace_back([&, i] {
                          start.arrive_and_wait();
                          if (i % 2 == 0) usable[i] = usable_simd_level();
                          detected[i] = detect_cpu_level();
                          if (i % 2 != 0) usable[i] = usable_simd_level();
                      });
                  }
                  for (std::thread &t : threads) t.join();
                  for (int i = 0; i < THREADS; ++i) {
                      if (detected[i] != detected[0] || usable[i] != usable[0]) return false;
                  }
                  return detected[0] >= 1 && detected[0] <= 4 && usable[0] == detected[0];
              }),
              0);
}

}  // namespace
}  // namespace krx
