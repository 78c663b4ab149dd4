// A mount namespace of a child's own, for tests that mount small file
// systems in their scratch folder: what the child mounts is gone when it
// ends, and nothing of it is seen outside.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/test_support.h"

namespace krx::test {

// Runs body in a child with a mount namespace of its own, so what it
// mounts is gone when it ends. "" when the child could run body, else why
// not.
inline std::string in_own_mounts(const std::function<bool()> &body, int &status) {
    int reason[2];
    if (::pipe(reason) != 0) return "pipe failed";
    std::fflush(nullptr);  // nothing of this process's output is printed twice
    status = run_in_child([&] {
        ::close(reason[0]);
        int err = 0;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            err = errno;
        }
        (void)!::write(reason[1], &err, sizeof err);
        ::close(reason[1]);
        const bool ok = err == 0 && body();
        std::fflush(nullptr);  // the child ends by _exit: its failures must be out first
        return ok;
    });
    ::close(reason[1]);
    int err = 0;
    const bool told = ::read(reason[0], &err, sizeof err) == sizeof err;
    ::close(reason[0]);
    if (!told) return "the child ended before it could say";
    return err == 0 ? "" : std::string("no mount namespace: ") + std::strerror(err);
}

// A tmpfs mounted at at (made first) with options, remounted read-only when
// told; false after reporting a failure.
inline bool mount_tmpfs(const std::string &at, const char *options, bool read_only) {
    std::filesystem::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0) {
        ADD_FAILURE() << "mount tmpfs at " << at << ": " << std::strerror(errno);
        return false;
    }
    if (read_only && ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, options) != 0) {
        ADD_FAILURE() << "remount read-only: " << std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace krx::test
