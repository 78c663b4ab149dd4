// krx-field-host <command> <module.so> [library.so]: a host that has other
// libraries in its process before it loads the module, as real hosts do.
// Prints "key value" lines.
//
//   foreign-first <so> <lib>  loads lib through /proc/self/fd/N of its own
//                             descriptor N, closes N, then loads the module
//   self-by-fd <so>           loads the module itself through
//                             /proc/self/fd/N and closes N
// Then: ModuleEntry, GetPluginFactory, the class count and the first
// class's name, release, ModuleExit.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "abi/vst3.h"

namespace {

using vst3::FUnknown;

void out(const char *key, const std::string &value) { std::printf("%s %s\n", key, value.c_str()); }

// dlopen of path's file through a descriptor that is closed afterwards; the
// handle, and the number in "number".
void *open_through_descriptor(const char *path, int &number) {
    number = ::open(path, O_RDONLY | O_CLOEXEC);
    if (number < 0) return nullptr;
    void *handle = ::dlopen(("/proc/self/fd/" + std::to_string(number)).c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(number);
    return handle;
}

int drive(void *module) {
    auto entry = reinterpret_cast<bool (*)(void *)>(::dlsym(module, "ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()>(::dlsym(module, "ModuleExit"));
    auto factory = reinterpret_cast<FUnknown *(*)()>(::dlsym(module, "GetPluginFactory"));
    if (!entry || !exit || !factory) return 3;
    out("ModuleEntry", entry(module) ? "true" : "false");
    FUnknown *f = factory();
    out("GetPluginFactory", f ? "factory" : "null");
    if (f) {
        out("classes", std::to_string(f->vtbl->countClasses(f)));
        vst3::PClassInfo info{};
        if (f->vtbl->getClassInfo(f, 0, &info) == vst3::kResultOk) out("class", info.name);
        f->vtbl->release(f);
    }
    out("ModuleExit", exit() ? "true" : "false");
    return f ? 0 : 4;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    int number = -1;
    void *module = nullptr;
    if (command == "foreign-first" && argc == 4) {
        void *foreign = open_through_descriptor(argv[3], number);
        out("foreign", foreign ? "loaded" : "failed");
        out("foreign.fd", std::to_string(number));
        if (!foreign) return 2;
        module = ::dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    } else if (command == "self-by-fd" && argc == 3) {
        module = open_through_descriptor(argv[2], number);
        out("module.fd", std::to_string(number));
    } else {
        std::fprintf(stderr, "usage: krx-field-host foreign-first <module.so> <lib.so> | self-by-fd <module.so>\n");
        return 1;
    }
    if (!module) {
        out("dlopen", "failed");
        return 2;
    }
    return drive(module);
}
