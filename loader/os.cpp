#include "loader/os.h"

#include "common/quiet_write.h"

#include <cpuid.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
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

// Every member is a function of this file, so the tables below hold only
// local addresses: loading the module binds no C library symbol for them,
// and a host that loads lazily binds each one at its first call.
ssize_t real_read(int fd, void *buf, size_t count) { return ::read(fd, buf, count); }
// Every write of the loader fails with EPIPE or EFBIG rather than raising
// SIGPIPE or SIGXFSZ in the host.
ssize_t real_write(int fd, const void *buf, size_t count) { return quiet_write(fd, buf, count); }
int real_fsync(int fd) { return ::fsync(fd); }
int real_close(int fd) { return ::close(fd); }
int real_mkdir(const char *path, mode_t mode) { return ::mkdir(path, mode); }
int real_rename(const char *from, const char *to) { return ::rename(from, to); }
int real_unlink(const char *path) { return ::unlink(path); }
pid_t real_getpid() { return ::getpid(); }
uid_t real_geteuid() { return ::geteuid(); }
void *real_dlopen(const char *path, int flags) { return ::dlopen(path, flags); }
int real_dlclose(void *handle) { return ::dlclose(handle); }
void *real_dlsym(void *handle, const char *name) { return ::dlsym(handle, name); }
int real_fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
ssize_t real_getrandom(void *buf, size_t len, unsigned flags) { return ::getrandom(buf, len, flags); }
char *real_dlerror() { return ::dlerror(); }
char *real_getenv(const char *name) { return ::getenv(name); }

constexpr OsApi real_calls = {
    real_open,      real_read,        real_write,  real_fsync,   real_close,   real_fstat,
    real_stat,      real_mkdir,       real_rename, real_unlink,  real_getpid,  real_geteuid,
    real_memfd_create, real_dlopen,   real_dlclose, real_dlsym,  real_dlerror, real_fcntl,
    real_getrandom, real_getenv,      real_strerror_r, real_cpuid, real_xgetbv,
};

constinit OsApi current = real_calls;

}  // namespace

constinit const OsApi REAL_OS = real_calls;

OsApi &os() noexcept { return current; }

}  // namespace krx
