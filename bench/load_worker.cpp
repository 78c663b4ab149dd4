// krx-bench-load-worker <operation> <args...>: one first load in a fresh
// process, timed with CLOCK_MONOTONIC around the operation only; prints one
// line of "key=value" pairs (times in ns, memory in KiB) and exits.
//
//   module <module.so>         dlopen, ModuleEntry, GetPluginFactory, the
//                              factory and class queries a host makes,
//                              releases, ModuleExit
//   memfd <build.so>           the bare system work for the same bytes:
//                              memfd_create, write, dlopen of
//                              /proc/self/fd/N, dlsym, init, get_factory
//   file <build.so>            dlopen of the build's file, dlsym, init,
//                              get_factory
//   read-load <build.so>       open + read of the whole file, then as "file"
//   write-load <dir> <build.so> mkdir, temporary file, write, fsync, close,
//                              rename, then as "read-load" on the copy
//   open-close <any.so>        dlopen (RTLD_NOW) and dlclose, nothing called
//   open-close-lazy <any.so>   the same with RTLD_LAZY
//   memory-module <module.so>  memory before and after module's first load
//   memory-memfd <build.so>    memory before and after the bare load
//
// The builds' bytes are mapped from their files before the clock starts and
// not touched, so the write faults them in from the page cache just as the
// module's write does from its own mapped data.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "abi/clap.h"
#include "abi/vst3.h"

namespace {

using vst3::FUnknown;

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

[[noreturn]] void fail(const std::string &what) {
    const char *err = dlerror();
    std::fprintf(stderr, "krx-bench-load-worker: %s%s%s\n", what.c_str(), err ? ": " : "", err ? err : "");
    std::exit(2);
}

// A build file mapped read-only, pages not yet touched.
struct Mapped {
    const uint8_t *bytes;
    size_t len;
};

Mapped map_file(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) fail(std::string("open ") + path);
    void *p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (p == MAP_FAILED) fail(std::string("mmap ") + path);
    return {static_cast<const uint8_t *>(p), static_cast<size_t>(st.st_size)};
}

void write_all(int fd, const uint8_t *bytes, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, bytes + done, len - done);
        if (n <= 0) fail("write");
        done += static_cast<size_t>(n);
    }
}

// What a host asks of the module: the factory, its two newer interfaces,
// the factory information and every class's three descriptions.
void query_factory(FUnknown *factory) {
    void *f2 = nullptr, *f3 = nullptr;
    factory->vtbl->queryInterface(factory, vst3::IPLUGINFACTORY2_IID.bytes, &f2);
    factory->vtbl->queryInterface(factory, vst3::IPLUGINFACTORY3_IID.bytes, &f3);
    vst3::PFactoryInfo info{};
    factory->vtbl->getFactoryInfo(factory, &info);
    const int32_t count = factory->vtbl->countClasses(factory);
    for (int32_t i = 0; i < count; ++i) {
        vst3::PClassInfo c{};
        factory->vtbl->getClassInfo(factory, i, &c);
        vst3::PClassInfo2 c2{};
        if (f2) static_cast<FUnknown *>(f2)->vtbl->getClassInfo2(static_cast<FUnknown *>(f2), i, &c2);
        vst3::PClassInfoW cw{};
        if (f3) static_cast<FUnknown *>(f3)->vtbl->getClassInfoUnicode(static_cast<FUnknown *>(f3), i, &cw);
    }
    if (count < 1) fail("no class");
    if (f3) static_cast<FUnknown *>(f3)->vtbl->release(static_cast<FUnknown *>(f3));
    if (f2) static_cast<FUnknown *>(f2)->vtbl->release(static_cast<FUnknown *>(f2));
}

struct ModuleExports {
    bool (*entry)(void *);
    bool (*exit)();
    FUnknown *(*get_factory)();
};

void *open_module(const char *path, ModuleExports &ex) {
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) fail("dlopen module");
    ex.entry = reinterpret_cast<bool (*)(void *)>(dlsym(h, "ModuleEntry"));
    ex.exit = reinterpret_cast<bool (*)()>(dlsym(h, "ModuleExit"));
    ex.get_factory = reinterpret_cast<FUnknown *(*)()>(dlsym(h, "GetPluginFactory"));
    if (!ex.entry || !ex.exit || !ex.get_factory) fail("module exports");
    return h;
}

// ModuleEntry, GetPluginFactory, the queries; the factory is released.
void module_first_factory(void *h, const ModuleExports &ex) {
    if (!ex.entry(h)) fail("ModuleEntry");
    FUnknown *factory = ex.get_factory();
    if (!factory) fail("GetPluginFactory gave null");
    query_factory(factory);
    factory->vtbl->release(factory);
}

int op_module(const char *path) {
    const uint64_t t0 = now_ns();
    ModuleExports ex{};
    void *h = open_module(path, ex);
    const uint64_t t1 = now_ns();
    module_first_factory(h, ex);
    const uint64_t t2 = now_ns();
    if (!ex.exit()) fail("ModuleExit");
    const uint64_t t3 = now_ns();
    std::printf("ns=%llu dlopen_ns=%llu factory_ns=%llu\n", static_cast<unsigned long long>(t3 - t0),
                static_cast<unsigned long long>(t1 - t0), static_cast<unsigned long long>(t2 - t1));
    return 0;
}

// dlsym, the build's init and its two factories, as the loader and the
// front ask them.
void enter_build(void *h, const char *path) {
    auto *entry = static_cast<const clap_plugin_entry *>(dlsym(h, "clap_entry"));
    if (!entry) fail("dlsym clap_entry");
    if (!entry->init(path)) fail("init");
    if (!entry->get_factory(CLAP_PLUGIN_FACTORY_ID)) fail("get_factory");
    entry->get_factory(CLAP_PLUGIN_FACTORY_INFO_VST3);
}

void *load_from_memfd(const Mapped &build, const char *path) {
    int fd = memfd_create("tov-simd", MFD_CLOEXEC | 0x10u /* MFD_EXEC */);
    if (fd < 0) fd = memfd_create("tov-simd", MFD_CLOEXEC);
    if (fd < 0) fail("memfd_create");
    write_all(fd, build.bytes, build.len);
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    void *h = dlopen(proc.c_str(), RTLD_NOW);
    if (!h) fail("dlopen memfd");
    enter_build(h, path);
    return h;
}

int op_memfd(const char *path) {
    const Mapped build = map_file(path);
    const uint64_t t0 = now_ns();
    load_from_memfd(build, path);
    const uint64_t t1 = now_ns();
    std::printf("ns=%llu\n", static_cast<unsigned long long>(t1 - t0));
    return 0;
}

void load_from_file(const char *path) {
    void *h = dlopen(path, RTLD_NOW);
    if (!h) fail("dlopen file");
    enter_build(h, path);
}

int op_file(const char *path) {
    const uint64_t t0 = now_ns();
    load_from_file(path);
    const uint64_t t1 = now_ns();
    std::printf("ns=%llu\n", static_cast<unsigned long long>(t1 - t0));
    return 0;
}

// open, fstat, one buffer of the file's size, read to the end.
std::vector<uint8_t> read_whole(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) fail(std::string("open ") + path);
    std::vector<uint8_t> buf(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    for (;;) {
        ssize_t n = read(fd, buf.data() + got, buf.size() - got);
        if (n < 0) fail("read");
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    buf.resize(got);
    return buf;
}

int op_read_load(const char *path) {
    const uint64_t t0 = now_ns();
    std::vector<uint8_t> contents = read_whole(path);
    contents = {};
    const uint64_t t1 = now_ns();
    load_from_file(path);
    const uint64_t t2 = now_ns();
    std::printf("read_ns=%llu load_ns=%llu\n", static_cast<unsigned long long>(t1 - t0),
                static_cast<unsigned long long>(t2 - t1));
    return 0;
}

int op_write_load(const char *dir, const char *path) {
    const Mapped build = map_file(path);
    const std::string copy = std::string(dir) + "/copy.so";
    const std::string temp = std::string(dir) + "/.copy.so." + std::to_string(getpid()) + ".tmp";
    const uint64_t t0 = now_ns();
    if (mkdir(dir, 0700) != 0 && errno != EEXIST) fail("mkdir");
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    if (fd < 0) fail("open temporary");
    write_all(fd, build.bytes, build.len);
    if (fsync(fd) != 0) fail("fsync");
    close(fd);
    if (rename(temp.c_str(), copy.c_str()) != 0) fail("rename");
    const uint64_t t1 = now_ns();
    std::vector<uint8_t> contents = read_whole(copy.c_str());
    contents = {};
    const uint64_t t2 = now_ns();
    load_from_file(copy.c_str());
    const uint64_t t3 = now_ns();
    std::printf("write_ns=%llu read_ns=%llu load_ns=%llu\n", static_cast<unsigned long long>(t1 - t0),
                static_cast<unsigned long long>(t2 - t1), static_cast<unsigned long long>(t3 - t2));
    return 0;
}

int op_open_close(const char *path, int binding) {
    const uint64_t t0 = now_ns();
    void *h = dlopen(path, binding | RTLD_LOCAL);
    if (!h) fail("dlopen");
    if (dlclose(h) != 0) fail("dlclose");
    const uint64_t t1 = now_ns();
    std::printf("ns=%llu\n", static_cast<unsigned long long>(t1 - t0));
    return 0;
}

// The process's memory in KiB: resident and shared from statm, the
// proportional anonymous, file and shared-memory parts from smaps_rollup,
// and the bytes held by its memory files.
struct Memory {
    long rss = 0, shared = 0, pss_anon = 0, pss_file = 0, pss_shmem = 0, memfd = 0;
};

long rollup_field(const std::string &text, std::string_view key) {
    const size_t at = text.find(std::string("\n") + std::string(key) + ":");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size() + 2);
}

long memfd_kib() {
    long kib = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent *e = readdir(d)) {
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        struct stat st;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string_view(target).starts_with("/memfd:") && stat(link.c_str(), &st) == 0)
            kib += static_cast<long>(st.st_blocks) / 2;
    }
    closedir(d);
    return kib;
}

Memory read_memory() {
    Memory m;
    const long page_kib = sysconf(_SC_PAGESIZE) / 1024;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        long size = 0;
        if (std::fscanf(f, "%ld %ld %ld", &size, &m.rss, &m.shared) != 3) fail("statm");
        std::fclose(f);
        m.rss *= page_kib;
        m.shared *= page_kib;
    }
    std::string text = "\n";
    if (FILE *f = std::fopen("/proc/self/smaps_rollup", "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    m.pss_anon = rollup_field(text, "Pss_Anon");
    m.pss_file = rollup_field(text, "Pss_File");
    m.pss_shmem = rollup_field(text, "Pss_Shmem");
    m.memfd = memfd_kib();
    return m;
}

void print_memory(const Memory &before, const Memory &after) {
    std::printf("rss_kib=%ld shared_kib=%ld pss_anon_kib=%ld pss_file_kib=%ld pss_shmem_kib=%ld memfd_kib=%ld\n",
                after.rss - before.rss, after.shared - before.shared, after.pss_anon - before.pss_anon,
                after.pss_file - before.pss_file, after.pss_shmem - before.pss_shmem, after.memfd - before.memfd);
}

int op_memory_module(const char *path) {
    const Memory before = read_memory();
    ModuleExports ex{};
    void *h = open_module(path, ex);
    module_first_factory(h, ex);
    print_memory(before, read_memory());
    ex.exit();
    return 0;
}

int op_memory_memfd(const char *path) {
    const Mapped build = map_file(path);
    const Memory before = read_memory();
    // The source mapping stays, as the module's embedded bytes do.
    load_from_memfd(build, path);
    print_memory(before, read_memory());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string_view op = argc > 1 ? argv[1] : "";
    if (argc == 3 && op == "module") return op_module(argv[2]);
    if (argc == 3 && op == "memfd") return op_memfd(argv[2]);
    if (argc == 3 && op == "file") return op_file(argv[2]);
    if (argc == 3 && op == "read-load") return op_read_load(argv[2]);
    if (argc == 4 && op == "write-load") return op_write_load(argv[2], argv[3]);
    if (argc == 3 && op == "open-close") return op_open_close(argv[2], RTLD_NOW);
    if (argc == 3 && op == "open-close-lazy") return op_open_close(argv[2], RTLD_LAZY);
    if (argc == 3 && op == "memory-module") return op_memory_module(argv[2]);
    if (argc == 3 && op == "memory-memfd") return op_memory_memfd(argv[2]);
    std::fprintf(stderr, "usage: krx-bench-load-worker <operation> <args...> (see the source)\n");
    return 1;
}
