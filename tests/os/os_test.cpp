#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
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

// The calling thread's blocked set and the signals pending for it or the
// process, as far as SIGPIPE and SIGXFSZ go.
struct SignalView {
    bool pipe_blocked, fsize_blocked, pipe_pending, fsize_pending;
    bool operator==(const SignalView &) const = default;
};

SignalView signal_view() {
    sigset_t mask, pending;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigpending(&pending);
    return {sigismember(&mask, SIGPIPE) == 1, sigismember(&mask, SIGXFSZ) == 1,
            sigismember(&pending, SIGPIPE) == 1, sigismember(&pending, SIGXFSZ) == 1};
}

// A pipe whose reading end is already closed; returns the writing end.
int broken_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    ::close(ends[0]);
    return ends[1];
}

// Each case in a child with SIGPIPE and SIGXFSZ at their default action, so
// a raised signal would end it: the write fails with its error number, and
// the mask and pending set are as before, whether the signal was blocked
// (and pending) beforehand or not.
TEST(OsSeam, RealWriteFailsWithoutRaisingSigpipeOrSigxfsz) {
    struct Case {
        const char *name;
        int expected_errno;
        bool blocked_before;  // the thread blocked the signal already
        bool pending_before;  // one was pending before the write
    };
    const Case cases[] = {
        {"broken pipe", EPIPE, false, false},
        {"broken pipe, signal blocked", EPIPE, true, false},
        {"broken pipe, one already pending", EPIPE, true, true},
        {"past RLIMIT_FSIZE", EFBIG, false, false},
        {"past RLIMIT_FSIZE, one already pending", EFBIG, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string file = dir.str() + "/limited";
        int status = test::run_in_child([&] {
            ::signal(SIGPIPE, SIG_DFL);
            ::signal(SIGXFSZ, SIG_DFL);
            const int sig = c.expected_errno == EPIPE ? SIGPIPE : SIGXFSZ;
            if (c.blocked_before) {
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, sig);
                pthread_sigmask(SIG_BLOCK, &one, nullptr);
            }
            if (c.pending_before) ::raise(sig);
            int fd = -1;
            if (c.expected_errno == EPIPE) {
                fd = broken_pipe();
            } else {
                const rlimit small{4096, RLIM_INFINITY};
                if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return false;
                fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                // Up to the limit the write is short, past it it fails.
                static const char block[8192] = {};
                if (REAL_OS.write(fd, block, sizeof block) != 4096) return false;
            }
            const SignalView before = signal_view();
            errno = 0;
            const char byte = 'x';
            const bool failed = REAL_OS.write(fd, &byte, 1) == -1 && errno == c.expected_errno;
            return failed && signal_view() == before;
        });
        EXPECT_EQ(status, 0);
    }
}

TEST(OsSeam, RealWriteOfAWorkingPipeWritesAndLeavesTheMaskAlone) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const SignalView before = signal_view();
    EXPECT_EQ(REAL_OS.write(ends[1], "abc", 3), 3);
    EXPECT_EQ(signal_view(), before);
    char got[4] = {};
    EXPECT_EQ(::read(ends[0], got, sizeof got), 3);
    EXPECT_STREQ(got, "abc");
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
}  // namespace krx
