// Small helpers shared by the test suites.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "loader/os.h"

namespace krx::test {

// Restores the loader's OS seam when a test ends.
struct OsGuard {
    OsApi saved = os();
    ~OsGuard() { os() = saved; }
};

// Number of open descriptors of this process.
inline int open_fd_count() {
    int n = 0;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (dirent *e = ::readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        ::closedir(d);
        --n;  // the directory's own descriptor
    }
    return n;
}

// Whether descriptor fd is open.
inline bool fd_is_open(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0;
}

// A scratch folder, removed with its contents when the test ends.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "krx-test-XXXXXX").string();
        char *made = ::mkdtemp(tmpl.data());
        path = made ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    std::string str() const { return path.string(); }
};

// Runs body in a forked child (fresh process-wide caches) and returns its
// exit status; the child exits 0 when body returns true, 1 otherwise, and
// 2 when it ended another way.
inline int run_in_child(const std::function<bool()> &body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = body();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

}  // namespace krx::test
