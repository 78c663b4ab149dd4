// krx-reload-host <module.so> <cycles> <now|lazy|alternate> [nofile]: a host
// that rescans in its own process. Each cycle: dlopen (RTLD_NOW or RTLD_LAZY,
// with RTLD_LOCAL; "alternate" starts lazy and switches every cycle),
// ModuleEntry, GetPluginFactory, countClasses and getClassInfo(0), release,
// ModuleExit, dlclose. With nofile, the soft RLIMIT_NOFILE is lowered to it
// before the first cycle.
//
// Output, "key value" lines:
//   cycle1 fds <n> maps <n> memfd <n>   counts after the first cycle's dlclose
//   last fds <n> maps <n> memfd <n>     the same after the last cycle
//   most fds <n> maps <n> memfd <n>     the highest of each over all cycles
//   cid <32 hex digits>                 class 0 of the first cycle, or "none"
//   listed <n>                          cycles whose factory listed that class
//   failed <n>                          cycles in which any step failed
//   first-failure <cycle> <step>        only when one failed
// fds: open descriptors; maps: lines of /proc/self/maps; memfd: descriptors
// whose link starts with "/memfd:tov-simd". The counts are read with plain
// system calls into stack buffers, so reading them allocates nothing.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "abi/vst3.h"

namespace {

using vst3::FUnknown;

struct Counts {
    int fds = 0, maps = 0, memfd = 0;
};

void count_descriptors(Counts &c) {
    DIR *d = ::opendir("/proc/self/fd");
    if (!d) {
        c.fds = c.memfd = -1;
        return;
    }
    const int own = ::dirfd(d);
    while (dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
        ++c.fds;
        char target[256] = {};
        if (::readlinkat(own, e->d_name, target, sizeof target - 1) > 0 &&
            std::string_view(target).starts_with("/memfd:tov-simd"))
            ++c.memfd;
    }
    ::closedir(d);
}

int count_map_lines() {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int lines = 0;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        lines += static_cast<int>(std::count(buffer, buffer + n, '\n'));
    ::close(fd);
    return lines;
}

Counts counts_now() {
    Counts c;
    count_descriptors(c);
    c.maps = count_map_lines();
    return c;
}

void print_counts(const char *key, const Counts &c) {
    std::printf("%s fds %d maps %d memfd %d\n", key, c.fds, c.maps, c.memfd);
}

std::string hex(const uint8_t (&bytes)[16]) {
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        text += two;
    }
    return text;
}

// One cycle; the step that failed, or null. cid: class 0's id, when listed.
const char *one_cycle(const char *path, int mode, std::string &cid) {
    void *handle = ::dlopen(path, mode | RTLD_LOCAL);
    if (!handle) return "dlopen";
    auto entry = reinterpret_cast<bool (*)(void *)>(::dlsym(handle, "ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()>(::dlsym(handle, "ModuleExit"));
    auto get_factory = reinterpret_cast<FUnknown *(*)()>(::dlsym(handle, "GetPluginFactory"));
    const char *failed = nullptr;
    if (!entry || !exit || !get_factory) {
        failed = "dlsym";
    } else if (!entry(handle)) {
        failed = "ModuleEntry";
    } else {
        FUnknown *factory = get_factory();
        vst3::PClassInfo info{};
        if (!factory) {
            failed = "GetPluginFactory";
        } else if (factory->vtbl->countClasses(factory) < 1 ||
                   factory->vtbl->getClassInfo(factory, 0, &info) != vst3::kResultOk) {
            failed = "getClassInfo";
        } else {
            cid = hex(info.cid);
        }
        if (factory) factory->vtbl->release(factory);
        if (!exit() && !failed) failed = "ModuleExit";
    }
    if (::dlclose(handle) != 0 && !failed) failed = "dlclose";
    return failed;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: krx-reload-host <module.so> <cycles> <now|lazy|alternate> [nofile]\n");
        return 1;
    }
    const int cycles = std::atoi(argv[2]);
    const std::string_view mode = argv[3];
    if (cycles < 1 || (mode != "now" && mode != "lazy" && mode != "alternate")) return 1;
    if (argc == 5) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
        limit.rlim_cur = std::strtoul(argv[4], nullptr, 10);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    }

    Counts first, last, most;
    std::string first_cid = "none";
    int listed = 0, failed = 0, first_failed = 0;
    const char *first_step = nullptr;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const int flag = mode == "now" ? RTLD_NOW : mode == "lazy" ? RTLD_LAZY : cycle % 2 ? RTLD_LAZY : RTLD_NOW;
        std::string cid;
        if (const char *step = one_cycle(argv[1], flag, cid)) {
            if (failed++ == 0) {
                first_failed = cycle;
                first_step = step;
            }
        }
        if (cycle == 1 && !cid.empty()) first_cid = cid;
        if (!cid.empty() && cid == first_cid) ++listed;
        last = counts_now();
        if (cycle == 1) first = last;
        most = {std::max(most.fds, last.fds), std::max(most.maps, last.maps), std::max(most.memfd, last.memfd)};
    }
    print_counts("cycle1", first);
    print_counts("last", last);
    print_counts("most", most);
    std::printf("cid %s\nlisted %d\nfailed %d\n", first_cid.c_str(), listed, failed);
    if (first_step) std::printf("first-failure %d %s\n", first_failed, first_step);
    return 0;
}
