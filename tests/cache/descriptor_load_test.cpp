// Loading through /proc/self/fd/N when N's name is held by an object that
// another part of the process loaded through a descriptor N it has closed
// since: the loader must load its own file, never hand back that object.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader/cache_route.h"
#include "loader/descriptor_load.h"
#include "loader/entry_lookup.h"
#include "loader/memfd_route.h"
#include "tests/cache/cache_build.h"
#include "tests/fixtures/fixture_builds.h"
#include "tests/fixtures/fixture_control.h"
#include "tests/memfd/recording_os.h"

namespace krx {
namespace {

using test::fixture_build;
using test::OwnedBuild;
using test::RecordingOs;
using test::Script;

// The number the next descriptor of this process gets.
int next_fd() {
    int fd = ::dup(0);
    ::close(fd);
    return fd;
}

std::string probe(int fd) { return "dlopen " + fd_load_path(fd) + " 6"; }
std::string load(int fd) { return "dlopen " + fd_load_path(fd) + " 2"; }
std::string move(int fd) { return "fcntl " + std::to_string(fd) + " " + std::to_string(F_DUPFD_CLOEXEC) + " " + std::to_string(fd + 1); }

bool is_fixture_good(const clap_plugin_entry *entry) {
    return entry != nullptr && entry->get_factory != nullptr &&
           entry->get_factory(KRX_FIXTURE_CONTROL_ID) != nullptr;
}

// The memory-file route over a scripted seam: which names are held, and what
// follows.
TEST(DescriptorLoad, HeldNamesMoveTheDescriptor) {
    OwnedBuild build = fixture_build(KRX_FIXTURE_GOOD);
    const int first = next_fd();

    {
        SCOPED_TRACE("the first name held: one move, to the next free number");
        Script script;
        script.held_paths = {fd_load_path(first)};
        int before = test::open_fd_count();
        RecordingOs rec(script, build.bytes.data());
        RouteOutcome out = memfd_route(build.record);
        ASSERT_TRUE(out.ok()) << out.error;
        ASSERT_EQ(rec->fds.size(), 2u);
        const int moved = rec->fds[1];
        EXPECT_EQ(moved, first + 1);
        EXPECT_EQ(std::vector<std::string>(rec->calls.begin() + 2, rec->calls.end()),
                  (std::vector<std::string>{probe(first), "dlclose held", move(first), "close " + std::to_string(first),
                                            probe(moved), load(moved), "dlsym clap_entry"}));
        EXPECT_TRUE(is_fixture_good(out.entry));
        EXPECT_FALSE(test::fd_is_open(first));
        EXPECT_EQ(test::open_fd_count(), before + 1);
    }
    {
        SCOPED_TRACE("every name held, each by another object: the route gives up");
        Script script;
        script.held_everywhere = true;
        int before = test::open_fd_count();
        RecordingOs rec(script, build.bytes.data());
        RouteOutcome out = memfd_route(build.record);
        ASSERT_EQ(rec->fds.size(), size_t(1 + NAME_MOVES));
        EXPECT_EQ(out.error, fd_load_path(rec->fds.back()) + " patr\xC3\xAD inej kni\xC5\xBE" "nici");
        EXPECT_EQ(std::count(rec->calls.begin(), rec->calls.end(), "dlclose held"), NAME_MOVES + 1);
        for (const std::string &call : rec->calls) EXPECT_FALSE(call.ends_with(" 2")) << "loaded: " << call;
        EXPECT_EQ(test::open_fd_count(), before);
    }
    {
        SCOPED_TRACE("one object under every name: found by the file's identity, loaded");
        Script script;
        script.one_object_held = true;
        RecordingOs rec(script, build.bytes.data());
        RouteOutcome out = memfd_route(build.record);
        ASSERT_TRUE(out.ok()) << out.error;
        ASSERT_EQ(rec->fds.size(), 2u);
        EXPECT_EQ(std::count(rec->calls.begin(), rec->calls.end(), load(rec->fds[1])), 1);
    }
    {
        SCOPED_TRACE("the move fails: its OS error, nothing left open");
        Script script;
        script.held_paths = {fd_load_path(first)};
        script.fcntl_errno = EMFILE;
        int before = test::open_fd_count();
        RecordingOs rec(script, build.bytes.data());
        RouteOutcome out = memfd_route(build.record);
        EXPECT_EQ(out.error, std::string(std::strerror(EMFILE)) + " (os error 24)");
        EXPECT_EQ(test::open_fd_count(), before);
    }
}

// Another library loaded through /proc/self/fd/N, N closed, then a route
// whose descriptor comes out as N: the route loads its own build. Each case
// in a child, so the held name is fresh.
TEST(DescriptorLoad, ForeignLibraryUnderTheSameNameIsNotTakenForTheBuild) {
    const test::CacheBuild good(KRX_FIXTURE_GOOD);
    test::TempDir dir;

    // Loads the foreign library through a descriptor of its own file, then
    // closes that descriptor; its number and entry.
    auto load_foreign = [](int &number) -> const void * {
        int fd = ::open(KRX_FIXTURE_ODDVERSION, O_RDONLY | O_CLOEXEC);
        void *handle = ::dlopen(fd_load_path(fd).c_str(), RTLD_NOW);
        number = fd;
        ::close(fd);
        return handle ? ::dlsym(handle, "clap_entry") : nullptr;
    };
    struct Case {
        const char *what;
        RouteOutcome (*route)(const BuildRecord &build);
    } cases[] = {
        {"memory file", [](const BuildRecord &b) { return memfd_route(b); }},
        {"cache copy", [](const BuildRecord &b) { return cache_route(b, "memfd_create"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int status = test::run_in_child([&] {
            ::setenv("TOV_SIMD_CACHE", (dir.str() + "/" + c.what).c_str(), 1);
            int held = -1;
            const void *foreign = load_foreign(held);
            if (foreign == nullptr || next_fd() != held) return false;
            RouteOutcome out = c.route(good.record());
            return out.ok() && static_cast<const void *>(out.entry) != foreign && is_fixture_good(out.entry);
        });
        EXPECT_EQ(status, 0);
    }
}

// A cache copy that this process has loaded already, through a descriptor
// that stays open, is found by its identity under any name: the second
// route gets that same object.
TEST(DescriptorLoad, CopyAlreadyLoadedIsThatSameObject) {
    const test::CacheBuild good(KRX_FIXTURE_GOOD);
    test::TempDir dir;
    int status = test::run_in_child([&] {
        ::setenv("TOV_SIMD_CACHE", dir.str().c_str(), 1);
        RouteOutcome first = cache_route(good.record(), "memfd_create");
        RouteOutcome second = cache_route(good.record(), "memfd_create");
        return first.ok() && second.ok() && first.entry == second.entry && is_fixture_good(second.entry);
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace krx
