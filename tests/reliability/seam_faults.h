// An OS seam that keeps failing: each fault applies to every call of its
// kind until the test clears it, so a route can be driven into the same
// failure many times over. Calls without a fault go to the real system.
//
// Fault keys (the value is the errno to fail with, or RETURN_ZERO):
//   memfd_create   both creation calls
//   memfd.write    writes into a memory file
//   temp.open      the open of a temporary file (a name ending ".tmp")
//   temp.write     writes into a temporary file
//   temp.fsync     fsync of a temporary file
//   copy.read      reads of a file opened read-only (the verified open)
//   mkdir, rename, unlink
//   dlopen         returns null without loading (dlerror then has nothing)
// The environment is a map of the test's own; absent names are unset.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "loader/os.h"
#include "tests/support/test_support.h"

namespace krx::test {

inline constexpr int RETURN_ZERO = -2;  // write returns 0, writing nothing

struct SeamState {
    std::map<std::string, int> faults;
    std::map<std::string, std::string> env;
    std::set<int> memfds, temps, readers;  // descriptors by what they were opened for
};

inline SeamState &seam() {
    static SeamState s;
    return s;
}

// 0 when the call passes; else -1 with errno set (RETURN_ZERO gives 0 too,
// for the write wrappers to tell apart).
inline int fault(const char *key) {
    auto it = seam().faults.find(key);
    return it == seam().faults.end() ? 0 : it->second;
}

inline bool fails(const char *key) {
    int f = fault(key);
    if (f <= 0) return false;
    errno = f;
    return true;
}

inline bool is_temp_name(std::string_view path) { return path.ends_with(".tmp"); }

inline ssize_t faulty_write(const char *key, int fd, const void *buf, size_t count) {
    if (fault(key) == RETURN_ZERO) return 0;
    if (fails(key)) return -1;
    return REAL_OS.write(fd, buf, count);
}

// Installs the faulting table over the real calls; restores the seam and
// clears every fault when it goes away.
struct FaultySeam {
    OsGuard guard;

    FaultySeam() {
        seam() = SeamState{};
        OsApi &o = os();
        o.getenv = [](const char *name) -> char * {
            auto it = seam().env.find(name);
            return it == seam().env.end() ? nullptr : it->second.data();
        };
        o.memfd_create = [](const char *name, unsigned flags) {
            if (fails("memfd_create")) return -1;
            int fd = REAL_OS.memfd_create(name, flags);
            if (fd >= 0) seam().memfds.insert(fd);
            return fd;
        };
        o.open = [](const char *path, int flags, mode_t mode) {
            bool temp = is_temp_name(path);
            if (temp && fails("temp.open")) return -1;
            int fd = REAL_OS.open(path, flags, mode);
            if (fd >= 0 && temp) seam().temps.insert(fd);
            if (fd >= 0 && (flags & O_ACCMODE) == O_RDONLY) seam().readers.insert(fd);
            return fd;
        };
        o.close = [](int fd) {
            seam().memfds.erase(fd);
            seam().temps.erase(fd);
            seam().readers.erase(fd);
            return REAL_OS.close(fd);
        };
        o.write = [](int fd, const void *buf, size_t count) -> ssize_t {
            if (seam().memfds.count(fd)) return faulty_write("memfd.write", fd, buf, count);
            if (seam().temps.count(fd)) return faulty_write("temp.write", fd, buf, count);
            return REAL_OS.write(fd, buf, count);
        };
        o.read = [](int fd, void *buf, size_t count) -> ssize_t {
            if (seam().readers.count(fd) && fails("copy.read")) return -1;
            return REAL_OS.read(fd, buf, count);
        };
        o.fsync = [](int fd) {
            if (seam().temps.count(fd) && fails("temp.fsync")) return -1;
            return REAL_OS.fsync(fd);
        };
        o.mkdir = [](const char *path, mode_t mode) {
            return fails("mkdir") ? -1 : REAL_OS.mkdir(path, mode);
        };
        o.rename = [](const char *from, const char *to) {
            return fails("rename") ? -1 : REAL_OS.rename(from, to);
        };
        o.unlink = [](const char *path) { return fails("unlink") ? -1 : REAL_OS.unlink(path); };
        o.dlopen = [](const char *path, int flags) -> void * {
            if (fault("dlopen") != 0) return nullptr;
            return REAL_OS.dlopen(path, flags);
        };
    }
    ~FaultySeam() { seam() = SeamState{}; }
};

}  // namespace krx::test
