/*
 * Checks the replaceable table of system calls: it starts out equal to REAL_OS, a replacement ends
 * with its OsGuard, and the real entries behave like the calls they stand for.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace krx {
namespace {

TEST(OsSeam, StartsAsTheRealCallsAndCanBeReplacedAndRestored) {
    EXPECT_EQ(os().open, REAL_OS.open);
    EXPECT_EQ(os().memfd_create, REAL_OS.memfd_create);
    {
        test::OsGuard guard;
        os().getpid = [] { return pid_t{4242}; };
        EXPECT_EQ(os().getpid(), 4242);
    }
    EXPECT_EQ(os().getpid(), ::getpid());
}

TEST(OsSeam, RealCallsReportErrorsThroughErrno) {
    errno = 0;
    EXPECT_EQ(os().open("/nonexistent-krx/x", O_RDONLY | O_CLOEXEC, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    char buf[128];
    // Compares the returned pointer and not buf, since the GNU strerror_r may return a static
    // string and leave the buffer untouched.
    EXPECT_STREQ(os().strerror_r(EACCES, buf, sizeof buf), std::strerror(EACCES));
}

TEST(OsSeam, RealMemfdCreateGivesAnAnonymousFile) {
    int fd = os().memfd_create("tov-simd", KRX_MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ::close(fd);
}

TEST(OsSeam, RealCpuidAnswersTheVendorLeaf) {
    // Leaf 0 returns the highest basic leaf in eax.
    CpuidRegs r = os().cpuid(0, 0);
    EXPECT_GE(r.eax, 1u);  // every x86-64 processor has leaf 1
}

}  // namespace
}  // namespace krx
