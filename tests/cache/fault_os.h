// An OS seam for the cache suites: every file-system call of the verified
// open and the cache route is recorded as one line of text and passed on to
// the real call, unless the test has queued a fault for it. The environment
// is a map of the test's own.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "loader/os.h"
#include "tests/support/test_support.h"

namespace krx::test {

// Queued actions: an errno value to fail with, or one of these.
inline constexpr int PASS = -1;  // the real call
inline constexpr int ZERO = -2;  // write returns 0 without writing

struct FaultState {
    // Keyed "<call>" or "<call> <path>"; the path key is used first. Each
    // call takes the front action of its queue; an empty queue passes.
    std::map<std::string, std::deque<int>> faults;
    std::map<std::string, std::string> env;  // getenv answers; others are absent
    size_t write_cap = SIZE_MAX;             // most bytes one real write passes on
    std::optional<off_t> fstat_size;         // st_size that fstat reports instead
    std::optional<mode_t> fstat_type;        // file type bits (S_IFMT) fstat reports instead
    // What getrandom fills in: 1, 2, 3, ... in turn, so temporary names are
    // known in advance; a queued "getrandom" errno makes it fail instead.
    uint64_t next_random = 1;
    std::function<void()> before_dlopen;     // runs before each dlopen, when set
    std::vector<std::string> calls;
};

inline FaultState &fault_state() {
    static FaultState s;
    return s;
}

inline std::string octal(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", v);
    return buf;
}

inline std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%#x", v);
    return buf;
}

// The action for one call, taken off its queue.
inline int next_action(const std::string &call, const std::string &path = {}) {
    auto &faults = fault_state().faults;
    for (const std::string &key : {call + " " + path, call}) {
        auto it = faults.find(key);
        if (it != faults.end() && !it->second.empty()) {
            int action = it->second.front();
            it->second.pop_front();
            return action;
        }
    }
    return PASS;
}

// -1 with errno set when the action is a failure; 0 when it passes.
inline int injected(int action) {
    if (action == PASS || action == ZERO) return 0;
    errno = action;
    return -1;
}

inline void record(std::string line) { fault_state().calls.push_back(std::move(line)); }

// Installs the recording table over the real calls; the guard restores it.
struct FaultOs {
    OsGuard guard;

    FaultOs() {
        fault_state() = FaultState{};
        OsApi &o = os();
        o.open = [](const char *path, int flags, mode_t mode) {
            record("open " + std::string(path) + " " + hex(flags) + " " + octal(mode));
            if (injected(next_action("open", path))) return -1;
            return REAL_OS.open(path, flags, mode);
        };
        o.read = [](int fd, void *buf, size_t count) -> ssize_t {
            record("read " + std::to_string(count));
            if (injected(next_action("read"))) return -1;
            return REAL_OS.read(fd, buf, count);
        };
        o.write = [](int fd, const void *buf, size_t count) -> ssize_t {
            record("write " + std::to_string(count));
            int action = next_action("write");
            if (action == ZERO) return 0;
            if (injected(action)) return -1;
            return REAL_OS.write(fd, buf, std::min(count, fault_state().write_cap));
        };
        o.fsync = [](int fd) {
            record("fsync");
            if (injected(next_action("fsync"))) return -1;
            return REAL_OS.fsync(fd);
        };
        o.close = [](int fd) {
            record("close");
            return REAL_OS.close(fd);
        };
        o.fstat = [](int fd, struct stat *st) {
            record("fstat");
            if (injected(next_action("fstat"))) return -1;
            int r = REAL_OS.fstat(fd, st);
            if (r == 0 && fault_state().fstat_size) st->st_size = *fault_state().fstat_size;
            if (r == 0 && fault_state().fstat_type) {
                st->st_mode = (st->st_mode & ~S_IFMT) | *fault_state().fstat_type;
            }
            return r;
        };
        o.stat = [](const char *path, struct stat *st) {
            record("stat " + std::string(path));
            if (injected(next_action("stat", path))) return -1;
            return REAL_OS.stat(path, st);
        };
        o.mkdir = [](const char *path, mode_t mode) {
            record("mkdir " + std::string(path) + " " + octal(mode));
            if (injected(next_action("mkdir", path))) return -1;
            return REAL_OS.mkdir(path, mode);
        };
        o.rename = [](const char *from, const char *to) {
            record("rename " + std::string(from) + " " + to);
            if (injected(next_action("rename"))) return -1;
            return REAL_OS.rename(from, to);
        };
        o.unlink = [](const char *path) {
            record("unlink " + std::string(path));
            if (injected(next_action("unlink"))) return -1;
            return REAL_OS.unlink(path);
        };
        o.getpid = [] {
            record("getpid");
            return REAL_OS.getpid();
        };
        o.dlopen = [](const char *path, int flags) {
            record("dlopen " + std::string(path) + " " + hex(flags));
            if (fault_state().before_dlopen) fault_state().before_dlopen();
            return REAL_OS.dlopen(path, flags);
        };
        o.dlclose = [](void *handle) {
            record("dlclose");
            return REAL_OS.dlclose(handle);
        };
        o.fcntl = [](int fd, int cmd, int arg) {
            record("fcntl " + std::to_string(cmd) + " " + std::to_string(arg));
            return REAL_OS.fcntl(fd, cmd, arg);
        };
        o.getrandom = [](void *buf, size_t len, unsigned flags) -> ssize_t {
            record("getrandom " + std::to_string(len) + " " + hex(flags));
            if (injected(next_action("getrandom"))) return -1;
            uint64_t value = fault_state().next_random++;
            std::memcpy(buf, &value, std::min(len, sizeof value));
            return static_cast<ssize_t>(std::min(len, sizeof value));
        };
        o.getenv = [](const char *name) -> char * {
            auto &env = fault_state().env;
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.data();
        };
    }
};

// The recorded calls whose line starts with one of the given words.
inline std::vector<std::string> calls_of(std::initializer_list<std::string> words) {
    std::vector<std::string> picked;
    for (const std::string &line : fault_state().calls) {
        std::string word = line.substr(0, line.find(' '));
        for (const std::string &w : words)
            if (word == w) picked.push_back(line);
    }
    return picked;
}

inline size_t count_calls(const std::string &line) {
    size_t n = 0;
    for (const std::string &c : fault_state().calls) n += c == line;
    return n;
}

}  // namespace krx::test
