#include "common/quiet_write.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace krx {
namespace {

// The signal that a write failing with errnum raised, or 0.
int raised_signal(int errnum) {
    if (errnum == EPIPE) return SIGPIPE;
    if (errnum == EFBIG) return SIGXFSZ;
    return 0;
}

// Takes one pending sig off the thread or the process; it is blocked, so
// this returns at once whether or not one is pending.
void take_back(int sig) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    const timespec now{};
    while (sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
    }
}

}  // namespace

ssize_t quiet_write(int fd, const void *data, size_t count) noexcept {
    sigset_t guarded;
    sigemptyset(&guarded);
    sigaddset(&guarded, SIGPIPE);
    sigaddset(&guarded, SIGXFSZ);

    sigset_t pending_before;
    sigemptyset(&pending_before);
    sigpending(&pending_before);
    sigset_t mask_before;
    pthread_sigmask(SIG_BLOCK, &guarded, &mask_before);

    const ssize_t n = ::write(fd, data, count);
    const int err = errno;
    if (n < 0) {
        const int sig = raised_signal(err);
        if (sig != 0 && sigismember(&pending_before, sig) == 0) take_back(sig);
    }

    pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    errno = err;
    return n;
}

}  // namespace krx
