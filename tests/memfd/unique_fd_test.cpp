/*
 * Checks who closes a descriptor held by UniqueFd, how often, and that it goes through os().close.
 * CloseLog swaps that entry for one that logs the number and then really closes, so tests can
 * compare the log with the descriptor's true state.
 */
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader/unique_fd.h"
#include "tests/support/test_support.h"

namespace krx {
namespace {

// Static because the replacement is a plain function pointer, whose lambda can't capture a log.
std::vector<int> &closed() {
    static std::vector<int> fds;
    return fds;
}

// The guard is built before the constructor body, so it is in place when close is replaced.
// Declare a CloseLog before the UniqueFd objects it watches, so that they are destroyed while it
// still listens.
struct CloseLog {
    test::OsGuard guard;
    CloseLog() {
        closed().clear();
        os().close = [](int fd) {
            closed().push_back(fd);
            return REAL_OS.close(fd);
        };
    }
};

int new_fd() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesExactlyOnceThroughTheSeam) {
    CloseLog log;
    int a = new_fd();
    int b = new_fd();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    {
        UniqueFd first(a);
        UniqueFd moved(std::move(first));
        EXPECT_EQ(first.get(), -1);
        EXPECT_FALSE(first);
        EXPECT_EQ(moved.get(), a);
        UniqueFd other(b);
        other = std::move(moved);  // closes b, takes a
        EXPECT_EQ(closed(), std::vector<int>{b});
        EXPECT_EQ(other.get(), a);
    }
    // With a = 5 and b = 6 the log reads 6, 5: the assignment closed b, the end of the scope
    // closed a, and the two moved-from objects added nothing.
    EXPECT_EQ(closed(), (std::vector<int>{b, a}));
    EXPECT_FALSE(test::fd_is_open(a));
    EXPECT_FALSE(test::fd_is_open(b));
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOnAndResetClosesIt) {
    CloseLog log;
    int fd = new_fd();
    ASSERT_GE(fd, 0);
    {
        UniqueFd owned(fd);
        EXPECT_EQ(owned.release(), fd);
        EXPECT_FALSE(owned);
    }
    EXPECT_TRUE(closed().empty());
    EXPECT_TRUE(test::fd_is_open(fd));

    UniqueFd again(fd);
    again.reset();
    EXPECT_EQ(closed(), std::vector<int>{fd});
    EXPECT_FALSE(test::fd_is_open(fd));
    again.reset();  // owns nothing: no second close
    EXPECT_EQ(closed(), std::vector<int>{fd});
}

TEST(UniqueFd, DescriptorZeroIsOwnedLikeAnyOther) {
    int status = test::run_in_child([] {
        ::close(0);
        int fd = new_fd();
        if (fd != 0) return false;
        bool owned = UniqueFd(fd).get() == 0;  // the temporary closes it
        return owned && !test::fd_is_open(0);
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace krx
