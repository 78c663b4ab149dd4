// The loader's one seam to the operating system and the processor.
//
// Every system call, every dynamic-loader call, getenv and the CPUID/XGETBV
// queries of the loader go through `os()`. It starts out as the real calls
// (constant-initialised, so nothing runs when the module is loaded); tests
// replace members to inject failures (EINTR, short writes, ENOENT, EACCES,
// EEXIST, refused memfd_create, dlopen errors) and to record call order.
// A replacement reports errors exactly as the real call does: a result and
// errno.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace krx {

struct CpuidRegs {
    uint32_t eax, ebx, ecx, edx;
};

struct OsApi {
    int (*open)(const char *path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void *buf, size_t count);
    // Raises no SIGPIPE or SIGXFSZ: fails with EPIPE or EFBIG instead.
    ssize_t (*write)(int fd, const void *buf, size_t count);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*fstat)(int fd, struct stat *st);
    int (*stat)(const char *path, struct stat *st);  // follows symbolic links
    int (*mkdir)(const char *path, mode_t mode);
    int (*rename)(const char *from, const char *to);
    int (*unlink)(const char *path);
    pid_t (*getpid)();
    uid_t (*geteuid)();
    int (*memfd_create)(const char *name, unsigned flags);
    void *(*dlopen)(const char *path, int flags);
    // Only ever drops the reference that a dlopen with RTLD_NOLOAD took.
    int (*dlclose)(void *handle);
    void *(*dlsym)(void *handle, const char *name);
    char *(*dlerror)();
    // fcntl with an int argument (F_DUPFD_CLOEXEC).
    int (*fcntl)(int fd, int cmd, int arg);
    ssize_t (*getrandom)(void *buf, size_t len, unsigned flags);
    char *(*getenv)(const char *name);
    // The C library's message for an error number (strerror_r); buf may be
    // used or not, the result is always a NUL-terminated text.
    const char *(*strerror_r)(int errnum, char *buf, size_t len);
    CpuidRegs (*cpuid)(uint32_t leaf, uint32_t subleaf);
    uint64_t (*xgetbv)(uint32_t xcr);
};

// The real calls.
extern const OsApi REAL_OS;

// The table in use; equal to REAL_OS until a test changes it.
OsApi &os() noexcept;

// memfd_create flags; glibc 2.36 headers lack MFD_EXEC.
inline constexpr unsigned KRX_MFD_CLOEXEC = 0x1;
inline constexpr unsigned KRX_MFD_EXEC = 0x10;

}  // namespace krx
