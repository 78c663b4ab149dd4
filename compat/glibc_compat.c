/* What keeps the module and the plug-in builds loadable by glibc 2.28 and
   later although they are built on a newer glibc, with the C++ library
   linked in statically.

   The linker binds each C library reference to the newest version of the
   symbol. For the symbols listed in glibc_symbols.def, the linker's --wrap
   turns every reference (ours and those of the static C++ library's own
   objects alike) into one to __wrap_<symbol>, defined here, which reaches
   an older version of the function. A .symver in an object binds only that
   object's own references, hence the wrappers. Everything here is hidden:
   nothing is added to what the module or a build exports. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>

#define KRX_HIDDEN __attribute__((visibility("hidden")))

/* KRX_OLD: the wrapper is a jump, so arguments and result pass through
   unchanged whatever the function's form. krx_old_<symbol> is our name for
   symbol@version; each wrapper has its own section. */
#define KRX_OLD(symbol, version)                                           \
    __asm__(".symver krx_old_" #symbol ", " #symbol "@" #version "\n"      \
            "\t.pushsection .text.__wrap_" #symbol ",\"ax\",@progbits\n"   \
            "\t.globl __wrap_" #symbol "\n"                                \
            "\t.hidden __wrap_" #symbol "\n"                               \
            "\t.type __wrap_" #symbol ", @function\n"                      \
            "__wrap_" #symbol ":\n"                                        \
            "\tjmp krx_old_" #symbol "@PLT\n"                              \
            "\t.size __wrap_" #symbol ", . - __wrap_" #symbol "\n"         \
            "\t.popsection");

/* KRX_ADAPTED: krx_old_<older> is our name for older@version; the wrapper
   is written out below. */
#define KRX_ADAPTED(symbol, older, version) \
    __asm__(".symver krx_old_" #older ", " #older "@" #version);

#include "compat/glibc_symbols.def"

#undef KRX_OLD
#undef KRX_ADAPTED

/* stat and fstat: glibc before 2.33 has no such symbols; its headers
   called __xstat and __fxstat with the number of the struct stat layout,
   which on x86-64 is 1 (_STAT_VER_LINUX, no longer in the headers). */
enum { KRX_STAT_LAYOUT = 1 };

int krx_old___xstat(int layout, const char *path, struct stat *buf);
int krx_old___fxstat(int layout, int fd, struct stat *buf);

KRX_HIDDEN __typeof__(stat) __wrap_stat;
KRX_HIDDEN __typeof__(fstat) __wrap_fstat;

int __wrap_stat(const char *restrict path, struct stat *restrict buf) {
    return krx_old___xstat(KRX_STAT_LAYOUT, path, buf);
}

int __wrap_fstat(int fd, struct stat *buf) { return krx_old___fxstat(KRX_STAT_LAYOUT, fd, buf); }

/* arc4random: 32 bits from the kernel's generator, as glibc's own takes
   them. Its only caller is std::random_device, which neither the module nor
   the plug-in uses; should the kernel give nothing (no getrandom, before
   Linux 3.17) it ends the process, as arc4random does when it finds no
   entropy at all. */
ssize_t krx_old_getrandom(void *buf, size_t length, unsigned int flags);

KRX_HIDDEN uint32_t __wrap_arc4random(void);

uint32_t __wrap_arc4random(void) {
    uint32_t value;
    unsigned char *at = (unsigned char *)&value;
    size_t left = sizeof value;
    while (left > 0) {
        const ssize_t n = krx_old_getrandom(at, left, 0);
        if (n > 0) {
            at += n;
            left -= (size_t)n;
        } else if (n < 0 && errno != EINTR) {
            abort();
        }
    }
    return value;
}

/* __libc_single_threaded (2.32): inline code of the C++ headers (reference
   counts of shared_ptr and of strings, among others) reads it to skip
   atomic instructions while a process has one thread. This hidden copy,
   which takes the place of the C library's in every reference, always says
   "more than one thread", so the atomic path is always taken: correct in
   any process, at the cost of a locked instruction where none was needed. */
KRX_HIDDEN char __libc_single_threaded = 0;
