// A write that raises no signal.
//
// write(2) on a pipe whose reader has gone raises SIGPIPE, and a write past
// RLIMIT_FSIZE raises SIGXFSZ; by default either ends the process. Code that
// runs inside a host (the module's loader, the plug-in's logger) must only
// see the error: quiet_write fails with EPIPE or EFBIG instead, and leaves the
// calling thread's signal mask and the signals pending for the thread and the
// process as they were (a signal of either kind that was already pending
// stays pending; only the one that this write raised is taken back).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace krx {

// write(fd, data, count) with SIGPIPE and SIGXFSZ blocked in the calling
// thread for its duration; its result and errno.
ssize_t quiet_write(int fd, const void *data, size_t count) noexcept;

}  // namespace krx
