// krx-e2e-host <command> [module.so]: host sequences the scan tool does not
// follow, each printing "key value" lines.
//
//   probe              memfd_create with MFD_CLOEXEC, then with MFD_EXEC too
//   open-only <so>     dlopen and dlclose, nothing called
//   factory-twice <so> ModuleEntry, GetPluginFactory twice, ModuleExit
//   reenter <so>       two rounds of ModuleEntry, GetPluginFactory, release,
//                      ModuleExit within one dlopen
// Memory files are counted as the links in /proc/self/fd that name one.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "abi/vst3.h"

namespace {

using vst3::FUnknown;

// Gives -1 when the folder cannot be opened, which keeps that case apart from a true count of 0.
// The entries "." and ".." are folders, not links, so readlink fails on them and they are not
// counted.
int memfd_links() {
    int n = 0;
    DIR *d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent *e = ::readdir(d)) {
        // readlink writes no terminator. The zeroed array and the size reduced by one guarantee
        // it, and a longer target is merely cut, which leaves the prefix being tested intact.
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string_view(target).starts_with("/memfd:"))
            ++n;
    }
    ::closedir(d);
    return n;
}

void out(const char *key, const std::string &value) { std::printf("%s %s\n", key, value.c_str()); }

// Makes the raw system call and turns its result into a word the test can compare. A descriptor
// that was granted is closed at once, so the probe leaves no memory file behind.
std::string memfd_outcome(unsigned flags) {
    const long fd = ::syscall(SYS_memfd_create, "krx-probe", flags);
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
        return "ok";
    }
    return errno == EACCES ? "EACCES" : errno == EINVAL ? "EINVAL" : "errno " + std::to_string(errno);
}

struct Module {
    void *handle = nullptr;
    bool (*entry)(void *) = nullptr;
    bool (*exit)() = nullptr;
    FUnknown *(*factory)() = nullptr;

    // Returns true only when all three functions were found. The handle stays set when a function
    // is missing, so the caller can tell a failed dlopen from an incomplete module and still close
    // the library.
    bool open(const char *path) {
        handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return false;
        entry = reinterpret_cast<bool (*)(void *)>(::dlsym(handle, "ModuleEntry"));
        exit = reinterpret_cast<bool (*)()>(::dlsym(handle, "ModuleExit"));
        factory = reinterpret_cast<FUnknown *(*)()>(::dlsym(handle, "GetPluginFactory"));
        return entry && exit && factory;
    }
};

// Formats the class id of class 0 as upper-case hex, two digits a byte, or gives "none" when the
// factory refuses the request.
std::string cid_of(FUnknown *f) {
    vst3::PClassInfo info{};
    if (f->vtbl->getClassInfo(f, 0, &info) != vst3::kResultOk) return "none";
    std::string hex;
    char two[3];
    for (uint8_t b : info.cid) {
        std::snprintf(two, sizeof two, "%02X", b);
        hex += two;
    }
    return hex;
}

// Returns 0 whatever the module answers, so the caller has to judge by the printed lines. A null
// factory is reported and not released.
int factory_twice(Module &m) {
    out("ModuleEntry", m.entry(m.handle) ? "true" : "false");
    for (const char *key : {"GetPluginFactory.1", "GetPluginFactory.2"}) {
        FUnknown *f = m.factory();
        out(key, f ? "factory" : "null");
        if (f) f->vtbl->release(f);
    }
    out("ModuleExit", m.exit() ? "true" : "false");
    return 0;
}

int reenter(Module &m) {
    for (int round = 1; round <= 2; ++round) {
        const std::string key = "round" + std::to_string(round) + ".";
        out((key + "ModuleEntry").c_str(), m.entry(m.handle) ? "true" : "false");
        FUnknown *f = m.factory();
        out((key + "cid").c_str(), f ? cid_of(f) : "null");
        if (f) f->vtbl->release(f);
        out((key + "ModuleExit").c_str(), m.exit() ? "true" : "false");
        // Counted after ModuleExit but before dlclose, so it shows what the module still holds
        // open between rounds.
        out((key + "memfd").c_str(), std::to_string(memfd_links()));
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "probe") {
        out("cloexec", memfd_outcome(0x1));
        out("exec", memfd_outcome(0x1 | 0x10));
        return 0;
    }
    // probe was handled above because it takes no module; the remaining commands need exactly one
    // path.
    if (argc != 3) {
        std::fprintf(stderr, "usage: krx-e2e-host probe | open-only|factory-twice|reenter <module.so>\n");
        return 1;
    }
    Module m;
    const bool complete = m.open(argv[2]);
    if (!m.handle) {
        out("dlopen", "failed");
        return 2;
    }
    // Stays 1 for an unknown command, and for an incomplete module unless the command is
    // open-only, which calls none of the functions. The library is closed and the result printed
    // in these cases too.
    int status = 1;
    if (command == "open-only") {
        out("memfd", std::to_string(memfd_links()));
        status = 0;
    } else if (complete && command == "factory-twice") {
        status = factory_twice(m);
    } else if (complete && command == "reenter") {
        status = reenter(m);
    }
    out("dlclose", std::to_string(::dlclose(m.handle)));
    return status;
}
