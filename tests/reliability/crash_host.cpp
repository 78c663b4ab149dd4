// krx-crash-host <mode>: a host linked with the loader's libraries that
// takes the cache-folder road (memory files refused through the OS seam)
// and, in the die-in modes, is killed half-way through writing the copy.
//
//   load           init through LOADER_ENTRY, ask for the plug-in factory,
//                  print "init true|false" and "factory yes|no", deinit
//   die-in-write   SIGKILL at the second write into the temporary file (the
//                  first passes at most 64 KiB)
//   die-in-fsync   SIGKILL at the fsync of the temporary file
//   die-in-rename  SIGKILL at the rename of the temporary file
// The environment (TOV_SIMD_CACHE, TOV_SIMD_LOG, ...) is the process's own.
#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "loader/process_loader.h"
#include "loader/os.h"

namespace {

constexpr size_t FIRST_WRITE = 64 * 1024;

std::string_view MODE;
int TEMP_FD = -1;
int TEMP_WRITES = 0;

[[noreturn]] void die() {
    ::raise(SIGKILL);
    for (;;) ::pause();
}

void install_seam() {
    krx::OsApi &o = krx::os();
    o.memfd_create = [](const char *, unsigned) {
        errno = EACCES;
        return -1;
    };
    o.open = [](const char *path, int flags, mode_t mode) {
        int fd = krx::REAL_OS.open(path, flags, mode);
        if (std::string_view(path).ends_with(".tmp")) TEMP_FD = fd;
        return fd;
    };
    o.write = [](int fd, const void *buf, size_t count) -> ssize_t {
        if (fd != TEMP_FD || MODE != "die-in-write") return krx::REAL_OS.write(fd, buf, count);
        if (++TEMP_WRITES > 1) die();
        return krx::REAL_OS.write(fd, buf, count < FIRST_WRITE ? count : FIRST_WRITE);
    };
    o.fsync = [](int fd) {
        if (fd == TEMP_FD && MODE == "die-in-fsync") die();
        return krx::REAL_OS.fsync(fd);
    };
    o.rename = [](const char *from, const char *to) {
        if (MODE == "die-in-rename") die();
        return krx::REAL_OS.rename(from, to);
    };
}

}  // namespace

int main(int argc, char **argv) {
    MODE = argc == 2 ? argv[1] : "";
    if (MODE != "load" && MODE != "die-in-write" && MODE != "die-in-fsync" && MODE != "die-in-rename") {
        std::fprintf(stderr, "usage: krx-crash-host load|die-in-write|die-in-fsync|die-in-rename\n");
        return 1;
    }
    install_seam();
    const bool init = LOADER_ENTRY.init("krx-crash-host");
    const bool factory = LOADER_ENTRY.get_factory("clap.plugin-factory") != nullptr;
    std::printf("init %s\nfactory %s\n", init ? "true" : "false", factory ? "yes" : "no");
    LOADER_ENTRY.deinit();
    return init && factory ? 0 : 2;
}
