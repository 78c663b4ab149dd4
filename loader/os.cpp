#include "loader/os.h"

#include <cpuid.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace krx {
namespace {

int real_open(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int real_stat(const char *path, struct stat *st) { return ::stat(path, st); }
int real_fstat(int fd, struct stat *st) { return ::fstat(fd, st); }

int real_memfd_create(const char *name, unsigned flags) { return ::memfd_create(name, flags); }

const char *real_strerror_r(int errnum, char *buf, size_t len) {
    // The GNU form: returns either buf or a static text.
    return ::strerror_r(errnum, buf, len);
}

CpuidRegs real_cpuid(uint32_t leaf, uint32_t subleaf) {
    CpuidRegs r{};
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

uint64_t real_xgetbv(uint32_t xcr) {
    uint32_t lo = 0;
    uint32_t hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(xcr));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

constexpr OsApi real_calls = {
    real_open,   ::read,   ::write,    ::fsync,  ::close,    real_fstat,        real_stat,
    ::mkdir,     ::rename, ::unlink,   ::getpid, ::geteuid,  real_memfd_create, ::dlopen,
    ::dlsym,     ::dlerror, ::getenv,  real_strerror_r,      real_cpuid,        real_xgetbv,
};

constinit OsApi current = real_calls;

}  // namespace

constinit const OsApi REAL_OS = real_calls;

OsApi &os() noexcept { return current; }

}  // namespace krx
