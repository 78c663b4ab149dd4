#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader/entry_lookup.h"
#include "loader/memfd_route.h"
#include "tests/fixtures/fixture_builds.h"
#include "tests/fixtures/fixture_control.h"
#include "tests/memfd/recording_os.h"

namespace krx {
namespace {

using test::fixture_build;
using test::OwnedBuild;
using test::RecordingOs;
using test::Script;

// Linux shows a memory file as "/memfd:" plus the name given at creation, and adds "(deleted)"
// because no directory entry leads to it.
constexpr const char *MEMFD_LINK = "/memfd:tov-simd (deleted)";

// readlink writes no terminating NUL, so the string is built from the returned length. A failure
// gives an empty string, which can't match MEMFD_LINK.
std::string link_of(int fd) {
    char buf[256];
    ssize_t n = ::readlink(fd_load_path(fd).c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// Reads through the path, not the descriptor: opening it again starts at byte 0, while the
// descriptor's own offset stands at the end after the route's writes.
std::vector<uint8_t> contents_of(int fd) {
    return test::read_file_bytes(fd_load_path(fd));
}

// "{fd}" in each expected call replaced by the descriptor the route made.
std::vector<std::string> with_fd(std::vector<std::string> calls, int fd) {
    for (std::string &c : calls) {
        // Searching from the start each time still ends, since the digits put in never form a new
        // "{fd}". With descriptor 7, "close {fd}" becomes "close 7".
        for (size_t at; (at = c.find("{fd}")) != std::string::npos;) c.replace(at, 4, std::to_string(fd));
    }
    return calls;
}

OwnedBuild good_build() {
    OwnedBuild b = fixture_build(KRX_FIXTURE_GOOD);
    // EXPECT and not ASSERT: gtest's fatal macros return no value, so they don't compile in a
    // function that returns a build.
    EXPECT_GT(b.bytes.size(), 1100u);  // the short-write rows need this much
    return b;
}

TEST(MemfdRoute, LoadsAGoodBuildFromAMemoryFileThatStaysOpen) {
    OwnedBuild build = good_build();
    int fds_before = test::open_fd_count();
    RecordingOs rec(Script{}, build.bytes.data());

    RouteOutcome out = memfd_route(build.record);

    ASSERT_TRUE(out.ok()) << out.error;
    EXPECT_STREQ(out.label, "memfd");
    EXPECT_EQ(out.error, "");
    ASSERT_EQ(rec->fds.size(), 1u);
    int fd = rec->fds[0];
    std::string n = std::to_string(build.bytes.size());
    EXPECT_EQ(rec->calls, with_fd({"memfd_create tov-simd 0x11", "write {fd} +0 " + n,
                                   "dlopen /proc/self/fd/{fd} 6", "dlopen /proc/self/fd/{fd} 2", "dlsym clap_entry"},
                                  fd));
    EXPECT_EQ(test::open_fd_count(), fds_before + 1);
    EXPECT_EQ(link_of(fd), MEMFD_LINK);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(contents_of(fd), build.bytes);

    ASSERT_EQ(rec->handles.size(), 2u);
    EXPECT_EQ(rec->handles[0], nullptr);  // no loaded object answers to the name
    EXPECT_EQ(static_cast<const void *>(out.entry), ::dlsym(rec->handles[1], "clap_entry"));
    auto *control = static_cast<const krx_fixture_control *>(out.entry->get_factory(KRX_FIXTURE_CONTROL_ID));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->init_calls, 0u);
}

// The dynamic loader recognises an already loaded file by device and inode and would hand back the
// same copy. Separate memory files have separate inodes, so the two entries must differ.
TEST(MemfdRoute, EachRouteMakesAMemoryFileOfItsOwn) {
    OwnedBuild build = good_build();
    RecordingOs rec(Script{}, build.bytes.data());

    RouteOutcome first = memfd_route(build.record);
    RouteOutcome second = memfd_route(build.record);

    ASSERT_TRUE(first.ok()) << first.error;
    ASSERT_TRUE(second.ok()) << second.error;
    ASSERT_EQ(rec->fds.size(), 2u);
    EXPECT_NE(rec->fds[0], rec->fds[1]);
    EXPECT_EQ(link_of(rec->fds[0]), MEMFD_LINK);
    EXPECT_EQ(link_of(rec->fds[1]), MEMFD_LINK);
    EXPECT_NE(first.entry, second.entry);  // two loaded copies
}

// State of the descriptor after the route returns: None when no creation succeeded, Closed when
// the route made one and closed it, Open when it is still there. Open doesn't imply success: a
// build without clap_entry has been loaded and keeps its descriptor.
enum class Fd { None, Closed, Open };

struct Case {
    const char *what;
    Script script;
    const char *fixture;
    std::string error;  // empty: success
    // Expected calls; "{fd}" is the descriptor, "{n}" the build's length,
    // "{n-100}" and "{n-1100}" what is left after 100 and 1100 bytes.
    std::vector<std::string> calls;
    Fd fd;
};

// Needs n of at least 1100, or the unsigned subtractions wrap. With n = 5000, "write {fd} +1100
// {n-1100}" becomes "write {fd} +1100 3900"; "{fd}" is left for with_fd. Each name is replaced
// once per call, and "{n}" can't match inside "{n-100}" because of its closing brace.
std::string expand(std::string c, size_t n) {
    const std::pair<const char *, size_t> names[] = {{"{n}", n}, {"{n-100}", n - 100}, {"{n-1100}", n - 1100}};
    for (const auto &[name, value] : names) {
        if (size_t at = c.find(name); at != std::string::npos) c.replace(at, std::strlen(name), std::to_string(value));
    }
    return c;
}

// One refusal fails only the first attempt, so the one with 0x1 succeeds; two refusals fail both.
Script refusing_memfd(int refusals) {
    Script s;
    s.memfd_refusals = refusals;
    return s;
}

Script writing(std::deque<ssize_t> steps) {
    Script s;
    s.writes = std::move(steps);
    return s;
}

// A null message still sets the optional, so dlerror then answers null instead of falling through
// to the real text.
Script refusing_dlopen(const char *message) {
    Script s;
    s.dlopen_refuses = true;
    s.dlerror_text = message;
    return s;
}

const char *const CREATE = "memfd_create tov-simd 0x11";
const char *const WRITE_ALL = "write {fd} +0 {n}";
// The question whether another object answers to the load path (RTLD_NOW |
// RTLD_NOLOAD), then the load itself (RTLD_NOW alone).
const char *const PROBE = "dlopen /proc/self/fd/{fd} 6";
const char *const DLOPEN = "dlopen /proc/self/fd/{fd} 2";

TEST(MemfdRoute, FollowsTheStepsOfEachOutcome) {
    const Case cases[] = {
        {"MFD_EXEC refused, MFD_CLOEXEC alone accepted", refusing_memfd(1), KRX_FIXTURE_GOOD, "",
         {CREATE, "memfd_create tov-simd 0x1", WRITE_ALL, PROBE, DLOPEN, "dlsym clap_entry"}, Fd::Open},
        {"both creations refused", refusing_memfd(2), KRX_FIXTURE_GOOD, "memfd_create",
         {CREATE, "memfd_create tov-simd 0x1"}, Fd::None},
        {"short writes go on from the first unwritten byte", writing({100, 1000}), KRX_FIXTURE_GOOD, "",
         {CREATE, WRITE_ALL, "write {fd} +100 {n-100}", "write {fd} +1100 {n-1100}", PROBE, DLOPEN, "dlsym clap_entry"},
         Fd::Open},
        {"write of 0 bytes", writing({0}), KRX_FIXTURE_GOOD, "memfd write", {CREATE, WRITE_ALL, "close {fd}"},
         Fd::Closed},
        {"write of 0 bytes after a short one", writing({100, 0}), KRX_FIXTURE_GOOD, "memfd write",
         {CREATE, WRITE_ALL, "write {fd} +100 {n-100}", "close {fd}"}, Fd::Closed},
        {"interrupted write is not repeated", writing({-1}), KRX_FIXTURE_GOOD, "memfd write",
         {CREATE, WRITE_ALL, "close {fd}"}, Fd::Closed},
        {"dlopen refused with a message", refusing_dlopen("boom: no"), KRX_FIXTURE_GOOD, "dlopen: boom: no",
         {CREATE, WRITE_ALL, PROBE, DLOPEN, "close {fd}", "dlerror"}, Fd::Closed},
        {"dlopen refused without a message", refusing_dlopen(nullptr), KRX_FIXTURE_GOOD, "dlopen: ?",
         {CREATE, WRITE_ALL, PROBE, DLOPEN, "close {fd}", "dlerror"}, Fd::Closed},
        {"dlopen refused with a Latin-1 message", refusing_dlopen("s\xFA" "bor ch\xFD" "ba"), KRX_FIXTURE_GOOD,
         "dlopen: s\xEF\xBF\xBD" "bor ch\xEF\xBF\xBD" "ba", {CREATE, WRITE_ALL, PROBE, DLOPEN, "close {fd}", "dlerror"},
         Fd::Closed},
        {"build without clap_entry", Script{}, KRX_FIXTURE_NOENTRY, "verzia nem\xC3\xA1 clap_entry",
         {CREATE, WRITE_ALL, PROBE, DLOPEN, "dlsym clap_entry"}, Fd::Open},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OwnedBuild build = fixture_build(c.fixture);
        ASSERT_GT(build.bytes.size(), 1100u);
        int fds_before = test::open_fd_count();
        RecordingOs rec(c.script, build.bytes.data());

        RouteOutcome out = memfd_route(build.record);

        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.ok(), c.error.empty());
        if (out.ok()) { EXPECT_STREQ(out.label, "memfd"); }
        ASSERT_EQ(rec->fds.size(), c.fd == Fd::None ? 0u : 1u);
        int fd = rec->fds.empty() ? -1 : rec->fds[0];
        std::vector<std::string> expected;
        for (const std::string &call : c.calls) expected.push_back(expand(call, build.bytes.size()));
        EXPECT_EQ(rec->calls, with_fd(expected, fd));
        EXPECT_EQ(test::open_fd_count(), fds_before + (c.fd == Fd::Open ? 1 : 0));
        if (c.fd == Fd::Open) { EXPECT_EQ(link_of(fd), MEMFD_LINK); }
        if (c.fd == Fd::Closed) { EXPECT_FALSE(test::fd_is_open(fd)); }
        if (out.ok()) { EXPECT_EQ(contents_of(fd), build.bytes); }
    }
}

// Nothing is scripted here: the real loader refuses a build whose needed library is absent, and
// its own words must reach the outcome's error.
TEST(MemfdRoute, RefusedBuildCarriesTheDynamicLoadersMessage) {
    OwnedBuild build = fixture_build(KRX_FIXTURE_MISSINGLIB);
    ASSERT_FALSE(build.bytes.empty());
    int fds_before = test::open_fd_count();
    RecordingOs rec(Script{}, build.bytes.data());

    RouteOutcome out = memfd_route(build.record);

    ASSERT_EQ(rec->fds.size(), 1u);
    int fd = rec->fds[0];
    EXPECT_FALSE(out.ok());
    EXPECT_FALSE(test::fd_is_open(fd));
    EXPECT_EQ(test::open_fd_count(), fds_before);

    // The same file by its own path: the message with that path in place of
    // the descriptor's.
    ASSERT_EQ(::dlopen(KRX_FIXTURE_MISSINGLIB, RTLD_NOW), nullptr);
    // Copied at once, because a later dl call may overwrite the loader's buffer. It isn't null, as
    // the dlopen just before has failed.
    std::string message = ::dlerror();
    ASSERT_NE(message.find("libkrx-absent.so"), std::string::npos) << message;
    const std::string path = KRX_FIXTURE_MISSINGLIB;
    // Does nothing if the loader's message names only the absent library and not the file that
    // needs it.
    for (size_t at; (at = message.find(path)) != std::string::npos;) message.replace(at, path.size(), fd_load_path(fd));
    EXPECT_EQ(out.error, "dlopen: " + message);
}

TEST(MemfdRoute, BuildOfNoBytesMakesNoWrite) {
    const uint8_t none[1] = {0};
    BuildRecord empty{nullptr, 0, none, 0, 1};
    RecordingOs rec(Script{}, none);

    RouteOutcome out = memfd_route(empty);

    ASSERT_EQ(rec->fds.size(), 1u);
    int fd = rec->fds[0];
    EXPECT_EQ(rec->calls, with_fd({CREATE, PROBE, DLOPEN, "close {fd}", "dlerror"}, fd));
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(out.error.rfind("dlopen: ", 0), 0u) << out.error;
    EXPECT_GT(out.error.size(), std::string("dlopen: ").size());
}

TEST(MemfdRoute, DescriptorZeroIsUsedLikeAnyOther) {
    OwnedBuild build = good_build();
    int status = test::run_in_child([&] {
        ::close(0);
        RecordingOs rec(Script{}, build.bytes.data());
        RouteOutcome out = memfd_route(build.record);
        return out.ok() && rec->fds == std::vector<int>{0} && rec->calls.size() == 5 &&
               rec->calls[3] == "dlopen /proc/self/fd/0 2" && link_of(0) == MEMFD_LINK &&
               out.entry->get_factory(KRX_FIXTURE_CONTROL_ID) != nullptr;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace krx
