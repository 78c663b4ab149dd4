// The wrappers of compat/glibc_compat.c called directly: each must behave
// as the function it stands in for, here on a glibc that has both.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>

#include "tests/support/test_support.h"

extern "C" {
// C linkage carries no parameter types, so the linker cannot notice a prototype here that differs
// from its definition; change both together.
int __wrap_stat(const char *path, struct stat *buf);
int __wrap_fstat(int fd, struct stat *buf);
uint32_t __wrap_arc4random(void);
void *__wrap_dlopen(const char *file, int mode);
void *__wrap_dlsym(void *handle, const char *name);
char *__wrap_dlerror(void);
int __wrap_dladdr(const void *address, Dl_info *info);
int __wrap_dlclose(void *handle);
int __wrap_pthread_once(pthread_once_t *once, void (*run)(void));
int __wrap___pthread_key_create(pthread_key_t *key, void (*destroy)(void *));
int __wrap_pthread_sigmask(int how, const sigset_t *set, sigset_t *old);
}

namespace krx::test {
namespace {

// Outcome of one status call: error is 0 on success, and st stays zeroed wherever the call wrote
// nothing.
struct StatResult {
    int result, error;
    struct stat st;
};

template <typename Call>
StatResult call(Call c) {
    StatResult r{};
    // Cleared first, so a failure that forgets to set errno shows as 0 and not as a leftover value
    // from an earlier call.
    errno = 0;
    r.result = c(&r.st);
    // A successful call may leave errno at anything, so it is read only after a failure.
    r.error = r.result == 0 ? 0 : errno;
    return r;
}

void expect_same(const StatResult &wrapped, const StatResult &real) {
    EXPECT_EQ(wrapped.result, real.result);
    EXPECT_EQ(wrapped.error, real.error);
    // After a failure the contents of the buffer mean nothing, so only result and errno are
    // compared.
    if (real.result != 0) return;
    EXPECT_EQ(wrapped.st.st_dev, real.st.st_dev);
    EXPECT_EQ(wrapped.st.st_ino, real.st.st_ino);
    EXPECT_EQ(wrapped.st.st_mode, real.st.st_mode);
    EXPECT_EQ(wrapped.st.st_nlink, real.st.st_nlink);
    EXPECT_EQ(wrapped.st.st_uid, real.st.st_uid);
    EXPECT_EQ(wrapped.st.st_size, real.st.st_size);
    EXPECT_EQ(wrapped.st.st_mtim.tv_sec, real.st.st_mtim.tv_sec);
    EXPECT_EQ(wrapped.st.st_mtim.tv_nsec, real.st.st_mtim.tv_nsec);
}

TEST(GlibcAdapters, StatAndFstatAgreeWithTheCLibrarysOwn) {
    TempDir dir;
    const std::string file = dir.str() + "/file";
    { std::ofstream(file) << std::string(1234, 'x'); }
    ASSERT_EQ(::symlink(file.c_str(), (dir.str() + "/link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (dir.str() + "/dangling").c_str()), 0);

    // The link is followed to the file; the dangling link, the missing name and the empty path
    // give ENOENT, and a name below a regular file gives ENOTDIR.
    const std::string paths[] = {file, dir.str(), dir.str() + "/link", dir.str() + "/dangling",
                                 dir.str() + "/missing", file + "/below", ""};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        expect_same(call([&](struct stat *st) { return __wrap_stat(path.c_str(), st); }),
                    call([&](struct stat *st) { return ::stat(path.c_str(), st); }));
    }

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int file_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const int dir_fd = ::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int path_fd = ::open(file.c_str(), O_PATH | O_CLOEXEC);
    // Opened last and closed at once: a later open could take the freed number again, and fstat
    // would then succeed instead of giving EBADF.
    const int closed_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file_fd, 0);
    ASSERT_GE(dir_fd, 0);
    ASSERT_GE(path_fd, 0);
    ASSERT_EQ(::close(closed_fd), 0);
    for (const int fd : {file_fd, dir_fd, path_fd, pipe_fds[0], closed_fd, -1}) {
        SCOPED_TRACE(fd);
        expect_same(call([&](struct stat *st) { return __wrap_fstat(fd, st); }),
                    call([&](struct stat *st) { return ::fstat(fd, st); }));
    }
    for (const int fd : {file_fd, dir_fd, path_fd, pipe_fds[0], pipe_fds[1]}) ::close(fd);
}

TEST(GlibcAdapters, Arc4randomSetsEveryBitBothWays) {
    // OR gathers the bits seen set, AND keeps those never seen clear: draws ending in 01 and 10
    // leave 11 in any and 00 in all. With 64 random draws, a given bit stays the same throughout
    // with a chance of 2 in 2^64.
    uint32_t any = 0, all = ~uint32_t{0};
    for (int i = 0; i < 64; ++i) {
        const uint32_t v = __wrap_arc4random();
        any |= v;
        all &= v;
    }
    EXPECT_EQ(any, ~uint32_t{0}) << "a bit never set";
    EXPECT_EQ(all, 0u) << "a bit always set";
}

int once_runs = 0;
void run_once() { ++once_runs; }

// Written by the ending thread and read after pthread_join, which orders the two accesses.
void *key_value_seen = nullptr;
void destroy_key_value(void *value) { key_value_seen = value; }

void *thread_setting_key(void *key) {
    // Static, so the address is still valid when compared after the thread has ended; it is also
    // non-null, without which no destructor would run.
    static int value;
    ::pthread_setspecific(*static_cast<pthread_key_t *>(key), &value);
    return &value;
}

// Each wrapper jumps to the old version of its own function.
TEST(GlibcAdapters, OldVersionWrappersReachTheirOwnFunctions) {
    // RTLD_NOLOAD only finds a library that is already loaded; the reference it takes is given
    // back by __wrap_dlclose below.
    void *libc = __wrap_dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libc, nullptr);
    void *getpid_address = __wrap_dlsym(libc, "getpid");
    EXPECT_EQ(getpid_address, ::dlsym(libc, "getpid"));
    EXPECT_EQ(__wrap_dlsym(libc, "krx_no_such_symbol"), nullptr);
    // Must directly follow the failed lookup, since reading the error also clears it: the second
    // read gives null.
    const char *error = __wrap_dlerror();
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("krx_no_such_symbol"), std::string::npos) << error;
    EXPECT_EQ(__wrap_dlerror(), nullptr);
    Dl_info info{}, real{};
    // Unlike the other calls here, dladdr returns nonzero on success and 0 on failure.
    ASSERT_NE(__wrap_dladdr(getpid_address, &info), 0);
    ASSERT_NE(::dladdr(getpid_address, &real), 0);
    EXPECT_STREQ(info.dli_fname, real.dli_fname);
    EXPECT_EQ(info.dli_fbase, real.dli_fbase);
    EXPECT_STREQ(info.dli_sname, real.dli_sname);
    EXPECT_NE(std::string(info.dli_fname).find("libc.so.6"), std::string::npos) << info.dli_fname;
    EXPECT_EQ(__wrap_dlclose(libc), 0);

    pthread_once_t once = PTHREAD_ONCE_INIT;
    EXPECT_EQ(__wrap_pthread_once(&once, run_once), 0);
    EXPECT_EQ(__wrap_pthread_once(&once, run_once), 0);
    EXPECT_EQ(once_runs, 1);

    pthread_key_t key;
    ASSERT_EQ(__wrap___pthread_key_create(&key, destroy_key_value), 0);
    pthread_t thread;
    void *value = nullptr;
    ASSERT_EQ(::pthread_create(&thread, nullptr, thread_setting_key, &key), 0);
    ASSERT_EQ(::pthread_join(thread, &value), 0);
    EXPECT_EQ(key_value_seen, value) << "the key's destructor did not run at the thread's end";
    EXPECT_EQ(::pthread_key_delete(key), 0);

    sigset_t usr1, before, now;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(__wrap_pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
    // With a null set the mask is only read and the first argument is ignored.
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
    EXPECT_EQ(sigismember(&now, SIGUSR1), 1);
    ASSERT_EQ(__wrap_pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
    // Compared with the saved mask and not with 0, as the signal may have been blocked before the
    // test began.
    EXPECT_EQ(sigismember(&now, SIGUSR1), sigismember(&before, SIGUSR1));
}

}  // namespace
}  // namespace krx::test
