// An OS seam for the memory-file suites: records every call the route and the
// lookup make (in order, as text) and passes it on to the real call unless a
// test has scripted another answer.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "loader/os.h"
#include "tests/support/test_support.h"

namespace krx::test {

struct Script {
    int memfd_refusals = 0;  // this many memfd_create calls fail with EINVAL
    // One entry per write call, in order; afterwards writes are real.
    // n > 0: the real write of at most n bytes; 0: returns 0;
    // -1: returns -1 with EINTR.
    std::deque<ssize_t> writes;
    bool dlopen_refuses = false;  // dlopen returns null without loading
    // When set, dlerror returns this (null for nullptr) instead of the real one.
    std::optional<const char *> dlerror_text;
    // When set, dlsym returns this instead of looking the name up.
    std::optional<void *> dlsym_result;
    // Load paths that another loaded object answers to: a dlopen of one of
    // them with RTLD_NOLOAD finds a stand-in object of that path's own.
    std::set<std::string> held_paths;
    bool held_everywhere = false;   // every path is held, each by an object of its own
    bool one_object_held = false;   // every path is held by one and the same object
    int fcntl_errno = 0;            // when set, fcntl fails with it
};

// The stand-in objects that scripted RTLD_NOLOAD questions find; never real
// handles.
inline char HELD_OBJECTS[64];
inline bool is_held_object(const void *handle) {
    return handle >= HELD_OBJECTS && handle < HELD_OBJECTS + sizeof HELD_OBJECTS;
}

struct Recording {
    Script script;
    std::vector<std::string> calls;
    std::vector<int> fds;          // what memfd_create gave, in order
    std::vector<void *> handles;   // what dlopen gave, in order
    std::vector<void *> dlsym_handles;  // what dlsym was asked about
    const uint8_t *base = nullptr; // write offsets are counted from here
};

inline Recording &recording() {
    static Recording r;
    return r;
}

inline std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%#x", v);
    return buf;
}

// Installs the recording table; the guard restores the real one.
struct RecordingOs {
    OsGuard guard;

    explicit RecordingOs(Script script, const uint8_t *base = nullptr) {
        recording() = Recording{std::move(script), {}, {}, {}, {}, base};
        os().memfd_create = [](const char *name, unsigned flags) {
            Recording &r = recording();
            r.calls.push_back("memfd_create " + std::string(name) + " " + hex(flags));
            if (r.script.memfd_refusals > 0) {
                --r.script.memfd_refusals;
                errno = EINVAL;
                return -1;
            }
            int fd = REAL_OS.memfd_create(name, flags);
            r.fds.push_back(fd);
            return fd;
        };
        os().write = [](int fd, const void *buf, size_t count) -> ssize_t {
            Recording &r = recording();
            auto offset = static_cast<const uint8_t *>(buf) - r.base;
            r.calls.push_back("write " + std::to_string(fd) + " +" + std::to_string(offset) + " " +
                              std::to_string(count));
            if (r.script.writes.empty()) return REAL_OS.write(fd, buf, count);
            ssize_t step = r.script.writes.front();
            r.script.writes.pop_front();
            if (step > 0) return REAL_OS.write(fd, buf, std::min(count, static_cast<size_t>(step)));
            if (step < 0) errno = EINTR;
            return step;
        };
        os().close = [](int fd) {
            recording().calls.push_back("close " + std::to_string(fd));
            return REAL_OS.close(fd);
        };
        os().dlopen = [](const char *path, int flags) -> void * {
            Recording &r = recording();
            r.calls.push_back("dlopen " + std::string(path) + " " + std::to_string(flags));
            if ((flags & RTLD_NOLOAD) != 0) {
                if (r.script.one_object_held) return HELD_OBJECTS;
                if (r.script.held_everywhere || r.script.held_paths.count(path) != 0) {
                    return HELD_OBJECTS + 1 + std::strtoul(path + std::strlen("/proc/self/fd/"), nullptr, 10) % 63;
                }
            }
            void *handle = r.script.dlopen_refuses ? nullptr : REAL_OS.dlopen(path, flags);
            r.handles.push_back(handle);
            return handle;
        };
        os().dlclose = [](void *handle) {
            recording().calls.push_back(is_held_object(handle) ? "dlclose held" : "dlclose");
            return is_held_object(handle) ? 0 : REAL_OS.dlclose(handle);
        };
        os().fcntl = [](int fd, int cmd, int arg) {
            Recording &r = recording();
            r.calls.push_back("fcntl " + std::to_string(fd) + " " + std::to_string(cmd) + " " + std::to_string(arg));
            if (r.script.fcntl_errno != 0) {
                errno = r.script.fcntl_errno;
                return -1;
            }
            int moved = REAL_OS.fcntl(fd, cmd, arg);
            r.fds.push_back(moved);
            return moved;
        };
        os().dlerror = []() -> char * {
            Recording &r = recording();
            r.calls.push_back("dlerror");
            if (r.script.dlerror_text) return const_cast<char *>(*r.script.dlerror_text);
            return REAL_OS.dlerror();
        };
        os().dlsym = [](void *handle, const char *name) -> void * {
            Recording &r = recording();
            r.calls.push_back("dlsym " + std::string(name));
            r.dlsym_handles.push_back(handle);
            if (r.script.dlsym_result) return *r.script.dlsym_result;
            return REAL_OS.dlsym(handle, name);
        };
    }

    const Recording &operator*() const { return recording(); }
    const Recording *operator->() const { return &recording(); }
};

}  // namespace krx::test
