#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "loader/atomic_copy.h"
#include "loader/cache_route.h"
#include "tests/cache/cache_build.h"
#include "tests/cache/fault_os.h"
#include "tests/fixtures/fixture_control.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;

const std::string VERIFY_FLAGS = hex(O_RDONLY | O_CLOEXEC | O_NONBLOCK) + " 0000";
const std::string TEMP_FLAGS = hex(O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) + " 0700";

// The error form the route reports, for example "Permission denied (os error 13)" for EACCES.
std::string os_text(int errnum) {
    return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Judges a link itself rather than its target, and drops the file type bits: 0100700 gives 0700. A
// path that cannot be examined gives 0, because st starts zeroed.
mode_t mode_of(const std::string &path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// One build, a cache folder under a scratch directory named by
// TOV_SIMD_CACHE, and the recording seam.
class CacheRoute : public ::testing::Test {
protected:
    TempDir dir;
    // Built before SetUp() runs, so the variables set there survive the constructor's reset.
    FaultOs fake;
    std::string folder;

    // A fixed umask makes the mode checks exact: 022 takes nothing from 0700. It also gives files
    // made by write_file() mode 0644; a copy writable by group or others would be refused by the
    // verification whatever its contents.
    void SetUp() override {
        ::umask(022);
        use_folder(dir.str() + "/cache");
    }

    void use_folder(const std::string &f) {
        folder = f;
        fault_state().env = {{"TOV_SIMD_CACHE", folder}};
    }
    std::string copy_path(const CacheBuild &b) const { return join_path(folder, b.copy_name()); }
    std::string temp_path(const CacheBuild &b, uint64_t random = 1) const {
        return join_path(folder, b.temp_name(random));
    }
    size_t verifications(const CacheBuild &b) const {
        return count_calls("open " + copy_path(b) + " " + VERIFY_FLAGS);
    }
    size_t temp_opens(const CacheBuild &b, uint64_t random = 1) const {
        return count_calls("open " + temp_path(b, random) + " " + TEMP_FLAGS);
    }
};

TEST_F(CacheRoute, NoFolderFailsBeforeTouchingAnything) {
    CacheBuild build(KRX_FIXTURE_GOOD);
    // Replaces the fixture's variables. An empty XDG_CACHE_HOME counts as unset and HOME is
    // absent, so no folder results.
    fault_state().env = {{"XDG_CACHE_HOME", ""}};
    RouteOutcome outcome = cache_route(build.record(), "memfd_create");
    EXPECT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.label, nullptr);
    // The caller's earlier failure text comes first, and the route appends its own after "; cache:
    // ".
    EXPECT_EQ(outcome.error, "memfd_create; cache: nie je prie\xC4\x8Dinok cache (LOCALAPPDATA / HOME)");
    EXPECT_TRUE(calls_of({"open", "mkdir", "getpid", "dlopen"}).empty());
}

// The whole road of a fresh copy, call by call.
TEST_F(CacheRoute, FreshCopyIsWrittenVerifiedAndLoaded) {
    CacheBuild build(KRX_FIXTURE_GOOD);
    int before = open_fd_count();
    RouteOutcome outcome = cache_route(build.record(), "memfd_create");
    ASSERT_TRUE(outcome.ok()) << outcome.error;
    EXPECT_STREQ(outcome.label, "cache");
    EXPECT_EQ(outcome.error, "");

    std::vector<std::string> road = calls_of({"open", "mkdir", "getpid", "getrandom", "write", "fsync", "close",
                                              "rename", "unlink", "dlopen", "dlclose", "fcntl"});
    ASSERT_EQ(road.size(), 12u);
    std::vector<std::string> expected = {
        "open " + copy_path(build) + " " + VERIFY_FLAGS,
        "mkdir " + folder + " 0700",
        "getpid",
        "getrandom 8 " + hex(GRND_NONBLOCK),
        "open " + temp_path(build) + " " + TEMP_FLAGS,
        "write " + std::to_string(build.bytes().size()),
        "fsync",
        "close",
        "rename " + temp_path(build) + " " + copy_path(build),
        "open " + copy_path(build) + " " + VERIFY_FLAGS,
    };
    EXPECT_EQ(std::vector<std::string>(road.begin(), road.end() - 2), expected);
    // The verified descriptor's name is asked about first (RTLD_NOLOAD), then
    // loaded with RTLD_NOW alone.
    const std::string &probe = road[road.size() - 2];
    const std::string fd_path = probe.substr(7, probe.rfind(' ') - 7);
    EXPECT_EQ(fd_path.rfind("/proc/self/fd/", 0), 0u) << fd_path;
    EXPECT_EQ(probe, "dlopen " + fd_path + " " + hex(RTLD_NOW | RTLD_NOLOAD));
    EXPECT_EQ(road.back(), "dlopen " + fd_path + " 0x2");

    EXPECT_EQ(file_text(copy_path(build)), build.contents());
    EXPECT_EQ(mode_of(copy_path(build)), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_FALSE(fs::exists(temp_path(build)));
    EXPECT_EQ(open_fd_count(), before + 1);  // the loaded copy's descriptor stays open

    auto *control = static_cast<const krx_fixture_control *>(outcome.entry->get_factory(KRX_FIXTURE_CONTROL_ID));
    EXPECT_NE(control, nullptr);
}

TEST_F(CacheRoute, MatchingCopyLoadsWithNothingWritten) {
    CacheBuild build(KRX_FIXTURE_GOOD);
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    write_file(copy_path(build), build.contents());
    ::chmod(copy_path(build).c_str(), 0600);
    // An old time and the 0600 mode set above make a rewrite visible: a fresh copy would carry the
    // current time and mode 0700.
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, copy_path(build).c_str(), old_times, 0), 0);

    RouteOutcome outcome = cache_route(build.record(), "memfd write");
    ASSERT_TRUE(outcome.ok()) << outcome.error;
    EXPECT_STREQ(outcome.label, "cache");
    EXPECT_EQ(verifications(build), 1u);
    EXPECT_TRUE(calls_of({"mkdir", "getpid", "write", "fsync", "rename", "unlink"}).empty());
    EXPECT_EQ(file_text(copy_path(build)), build.contents());
    struct stat st {};
    ASSERT_EQ(::stat(copy_path(build).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(mode_of(copy_path(build)), 0600u);
    // The copy is the folder's only entry, so no temporary file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(CacheRoute, WrongCopyIsReplacedAndLoads) {
    CacheBuild build(KRX_FIXTURE_GOOD);
    fs::create_directory(folder);
    write_file(copy_path(build), "not the build");
    RouteOutcome outcome = cache_route(build.record(), "memfd write");
    ASSERT_TRUE(outcome.ok()) << outcome.error;
    // The first check rejects the wrong bytes, the second accepts what the rename put in their
    // place.
    EXPECT_EQ(verifications(build), 2u);
    EXPECT_EQ(file_text(copy_path(build)), build.contents());
    EXPECT_FALSE(fs::exists(temp_path(build)));
}

// A name that is taken, by a stale temporary file, a link or a FIFO (or a
// file of another process with the same process id in another PID
// namespace), is never opened, truncated or removed: another random name is
// drawn. A FIFO opened without O_EXCL would block here; the alarm turns that
// into a failure instead of a hang.
TEST_F(CacheRoute, TakenTemporaryNamesAreNeverOpened) {
    CacheBuild build(KRX_FIXTURE_GOOD);
    fs::create_directory(folder);
    const std::string stale(build.bytes().size() * 2, 'j');
    write_file(temp_path(build, 1), stale);
    const std::string target = dir.str() + "/target";
    write_file(target, "keep");
    fs::create_symlink(target, temp_path(build, 2));
    ASSERT_EQ(::mkfifo(temp_path(build, 3).c_str(), 0600), 0);

    ::alarm(20);
    RouteOutcome outcome = cache_route(build.record(), "memfd write");
    ::alarm(0);

    ASSERT_TRUE(outcome.ok()) << outcome.error;
    for (uint64_t random : {1, 2, 3, 4}) EXPECT_EQ(temp_opens(build, random), 1u) << random;
    EXPECT_TRUE(calls_of({"unlink"}).empty());
    EXPECT_EQ(file_text(temp_path(build, 1)), stale);
    EXPECT_TRUE(fs::is_symlink(temp_path(build, 2)));
    EXPECT_EQ(file_text(target), "keep");
    EXPECT_TRUE(fs::is_fifo(temp_path(build, 3)));
    EXPECT_FALSE(fs::exists(temp_path(build, 4)));  // renamed to the copy
    EXPECT_EQ(file_text(copy_path(build)), build.contents());
}

// With every name it tries taken, the route gives up with EEXIST, removes
// nothing, and still makes the second verification.
TEST_F(CacheRoute, EveryTemporaryNameTaken) {
    CacheBuild build(KRX_FIXTURE_GOOD);
    fs::create_directory(folder);
    for (uint64_t random = 1; random <= TEMPORARY_NAME_TRIES; ++random) write_file(temp_path(build, random), "x");

    RouteOutcome outcome = cache_route(build.record(), "memfd write");

    EXPECT_EQ(outcome.error, "memfd write; cache: " + os_text(EEXIST));
    EXPECT_EQ(calls_of({"getrandom"}).size(), size_t(TEMPORARY_NAME_TRIES));
    EXPECT_TRUE(calls_of({"unlink", "write", "rename"}).empty());
    EXPECT_EQ(verifications(build), 2u);
    for (uint64_t random = 1; random <= TEMPORARY_NAME_TRIES; ++random) {
        EXPECT_EQ(file_text(temp_path(build, random)), "x");
    }
}

// Without randomness the name still has sixteen hex digits between the
// process id and ".tmp", and the copy is written.
TEST_F(CacheRoute, TemporaryNameWithoutRandomness) {
    CacheBuild build(KRX_FIXTURE_GOOD);
    fault_state().faults["getrandom"] = {ENOSYS};
    RouteOutcome outcome = cache_route(build.record(), "memfd write");
    ASSERT_TRUE(outcome.ok()) << outcome.error;
    std::vector<std::string> renames = calls_of({"rename"});
    ASSERT_EQ(renames.size(), 1u);
    const std::string stem = join_path(folder, "." + build.copy_name() + "." + std::to_string(::getpid()) + ".");
    const std::string temp = renames[0].substr(7, renames[0].find(' ', 7) - 7);
    ASSERT_EQ(temp.size(), stem.size() + 16 + 4) << temp;
    EXPECT_EQ(temp.substr(0, stem.size()), stem);
    EXPECT_EQ(temp.substr(stem.size()).find_first_not_of("0123456789abcdef"), 16u) << temp;
    EXPECT_TRUE(temp.ends_with(".tmp"));
}

// A FIFO at the copy's name is refused by the first verification without
// blocking, and the fresh copy replaces it.
TEST_F(CacheRoute, FifoAtTheCopysNameIsReplaced) {
    CacheBuild build(KRX_FIXTURE_GOOD);
    fs::create_directory(folder);
    ASSERT_EQ(::mkfifo(copy_path(build).c_str(), 0600), 0);
    ::alarm(20);
    RouteOutcome outcome = cache_route(build.record(), "memfd write");
    ::alarm(0);
    ASSERT_TRUE(outcome.ok()) << outcome.error;
    EXPECT_EQ(verifications(build), 2u);
    EXPECT_EQ(file_text(copy_path(build)), build.contents());
}

// The copy is loaded through the descriptor that was verified: a file put
// at the copy's path after the verification is not what loads.
TEST_F(CacheRoute, LoadsTheVerifiedDescriptorNotTheCurrentPath) {
    CacheBuild build(KRX_FIXTURE_GOOD);
    fs::create_directory(folder);
    write_file(copy_path(build), build.contents());
    const std::string other = dir.str() + "/other.so";
    fs::copy_file(KRX_FIXTURE_ODDVERSION, other);
    fault_state().before_dlopen = [&] {
        if (fs::exists(other)) fs::rename(other, copy_path(build));
    };

    RouteOutcome outcome = cache_route(build.record(), "memfd write");

    ASSERT_TRUE(outcome.ok()) << outcome.error;
    EXPECT_EQ(verifications(build), 1u);
    EXPECT_EQ(file_text(copy_path(build)), file_text(KRX_FIXTURE_ODDVERSION));  // swapped in
    ASSERT_NE(outcome.entry->get_factory, nullptr);  // the odd version's members are null
    EXPECT_NE(outcome.entry->get_factory(KRX_FIXTURE_CONTROL_ID), nullptr);
}

// A copy that passes the first verification but does not load: nothing is
// made or written, no second verification, both texts joined.
TEST_F(CacheRoute, VerifiedCopyThatFailsToLoad) {
    CacheBuild build(KRX_FIXTURE_NOENTRY);
    fs::create_directory(folder);
    write_file(copy_path(build), build.contents());
    RouteOutcome outcome = cache_route(build.record(), "memfd write");
    EXPECT_EQ(outcome.error, "memfd write; verzia nem\xC3\xA1 clap_entry");
    EXPECT_EQ(verifications(build), 1u);
    EXPECT_TRUE(calls_of({"mkdir", "getpid", "getrandom", "write", "fsync", "rename", "unlink"}).empty());
    EXPECT_EQ(file_text(copy_path(build)), build.contents());
}

// Each failing step of the write: its text, the temporary file removed and
// closed once it was made (a creation that failed made nothing to remove),
// and the second verification made; steps that are repeated on a
// signal or continued after a short write end in a loaded copy.
TEST_F(CacheRoute, WriteStepFaults) {
    struct Row {
        const char *what;
        std::map<std::string, std::deque<int>> faults;  // "<temp>" stands for the temporary path
        size_t write_cap;
        std::string error;  // after "memfd write; cache: "; empty: loads
        size_t temp_opens;
        bool unlink_tried;
    } rows[] = {
        {"open refused", {{"open <temp>", {EACCES}}}, SIZE_MAX, "Permission denied (os error 13)", 1, false},
        {"open interrupted, then refused", {{"open <temp>", {EINTR, EROFS}}}, SIZE_MAX, os_text(EROFS), 2, false},
        {"open interrupted", {{"open <temp>", {EINTR, EINTR}}}, SIZE_MAX, "", 3, false},
        {"short writes", {}, 4096, "", 1, false},
        {"writes interrupted", {{"write", {EINTR, PASS, EINTR}}}, 4096, "", 1, false},
        {"write writes nothing", {{"write", {ZERO}}}, SIZE_MAX, "failed to write whole buffer", 1, true},
        {"write writes nothing later", {{"write", {PASS, ZERO}}}, 4096, "failed to write whole buffer", 1, true},
        {"disk full", {{"write", {PASS, ENOSPC}}}, 4096, os_text(ENOSPC), 1, true},
        {"fsync interrupted", {{"fsync", {EINTR, EINTR}}}, SIZE_MAX, "", 1, false},
        {"fsync fails", {{"fsync", {ENOSPC}}}, SIZE_MAX, os_text(ENOSPC), 1, true},
        {"rename fails", {{"rename", {EXDEV}}}, SIZE_MAX, os_text(EXDEV), 1, true},
    };
    CacheBuild build(KRX_FIXTURE_GOOD);
    int row_number = 0;
    for (const Row &row : rows) {
        FaultOs fresh;
        use_folder(dir.str() + "/row" + std::to_string(row_number++));
        for (const auto &[key, actions] : row.faults) {
            std::string k = key == "open <temp>" ? "open " + temp_path(build) : key;
            fault_state().faults[k] = actions;
        }
        fault_state().write_cap = row.write_cap;
        int before = open_fd_count();

        RouteOutcome outcome = cache_route(build.record(), "memfd write");

        bool loads = row.error.empty();
        EXPECT_EQ(outcome.ok(), loads) << row.what << ": " << outcome.error;
        EXPECT_EQ(outcome.error, loads ? "" : "memfd write; cache: " + row.error) << row.what;
        EXPECT_EQ(temp_opens(build), row.temp_opens) << row.what;
        EXPECT_EQ(count_calls("unlink " + temp_path(build)), row.unlink_tried ? 1u : 0u) << row.what;
        EXPECT_EQ(verifications(build), 2u) << row.what;
        EXPECT_FALSE(fs::exists(temp_path(build))) << row.what;
        EXPECT_EQ(fs::exists(copy_path(build)), loads) << row.what;
        if (loads) {
            EXPECT_EQ(file_text(copy_path(build)), build.contents()) << row.what;
        }
        EXPECT_EQ(open_fd_count(), before + (loads ? 1 : 0)) << row.what;
    }
}

TEST_F(CacheRoute, ReadOnlyFolderRefusesTheTemporaryFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder; the seam covers EACCES";
    CacheBuild build(KRX_FIXTURE_GOOD);
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0500);
    RouteOutcome outcome = cache_route(build.record(), "memfd write");
    EXPECT_EQ(outcome.error, "memfd write; cache: Permission denied (os error 13)");
    EXPECT_TRUE(calls_of({"unlink"}).empty());
    EXPECT_EQ(verifications(build), 2u);
}

// A copy that another process completes while this one fails to write is
// still loaded: the second verification drops the step error.
TEST_F(CacheRoute, CopyPassingTheSecondVerificationWinsOverAWriteError) {
    CacheBuild build(KRX_FIXTURE_GOOD);
    fs::create_directory(folder);
    write_file(copy_path(build), build.contents());
    // Keyed by path, so the open of the temporary file is unaffected. The one queued action is
    // spent on the first verification, and the second reaches the real file.
    fault_state().faults["open " + copy_path(build)] = {ENOENT};  // not there yet at first
    fault_state().faults["write"] = {ENOSPC};
    RouteOutcome outcome = cache_route(build.record(), "memfd write");
    ASSERT_TRUE(outcome.ok()) << outcome.error;
    EXPECT_STREQ(outcome.label, "cache");
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(verifications(build), 2u);
}

TEST_F(CacheRoute, CopyFailingTheSecondVerification) {
    // The record's digest text is not its bytes' digest.
    CacheBuild build(KRX_FIXTURE_GOOD, std::string(64, 'a'));
    RouteOutcome outcome = cache_route(build.record(), "memfd write");
    EXPECT_EQ(outcome.error, "memfd write; cache: k\xC3\xB3pia v cache nesed\xC3\xAD so SHA-256");
    EXPECT_EQ(verifications(build), 2u);
    EXPECT_EQ(file_text(copy_path(build)), build.contents());  // moved to the copy's name
    EXPECT_FALSE(fs::exists(temp_path(build)));
    // The rejected copy is neither loaded nor removed.
    EXPECT_TRUE(calls_of({"unlink", "dlopen"}).empty());
}

TEST_F(CacheRoute, LoadFailuresJoinBothTexts) {
    {
        CacheBuild build(KRX_FIXTURE_NOENTRY);
        int before = open_fd_count();
        RouteOutcome outcome = cache_route(build.record(), "memfd write");
        // Once the copy has passed verification, a load failure is joined straight to the earlier
        // text, without "cache: ".
        EXPECT_EQ(outcome.error, "memfd write; verzia nem\xC3\xA1 clap_entry");
        EXPECT_EQ(outcome.entry, nullptr);
        EXPECT_EQ(open_fd_count(), before + 1);  // loaded, so its descriptor stays open
    }
    {
        CacheBuild build(KRX_FIXTURE_MISSINGLIB);
        int before = open_fd_count();
        RouteOutcome outcome = cache_route(build.record(), "memfd_create");
        // Only the start and the library's name are checked, since the rest of the text comes from
        // the dynamic loader.
        EXPECT_EQ(outcome.error.rfind("memfd_create; dlopen: ", 0), 0u) << outcome.error;
        EXPECT_NE(outcome.error.find("libkrx-absent.so"), std::string::npos) << outcome.error;
        EXPECT_EQ(outcome.error.find("cache:"), std::string::npos) << outcome.error;
        EXPECT_EQ(open_fd_count(), before);  // refused, so closed
    }
}

TEST_F(CacheRoute, FolderCreation) {
    struct Row {
        const char *what;
        std::string folder;  // under the scratch directory
        std::function<void(const std::string &root)> setup;
        // A queued ENOENT makes a level look missing once. With {ENOENT, EACCES} on /a/b the route
        // climbs, really makes /a, and is refused on the way back.
        std::map<std::string, std::deque<int>> faults;  // keys under the scratch directory
        // In call order, deepest level first. A trailing separator adds no level: "/a/b/" is
        // followed directly by "/a".
        std::vector<std::string> mkdirs;                // under the scratch directory
        // A level that already exists is accepted when it is a folder or a link to one; a regular
        // file or a dangling link keeps the EEXIST error.
        std::string error;                              // after "memfd write; cache: "; empty: loads
    } rows[] = {
        {"every level missing", "/a/b/c", [](const std::string &) {}, {},
         {"/a/b/c", "/a/b", "/a", "/a/b", "/a/b/c"}, ""},
        {"trailing separator", "/a/b/", [](const std::string &) {}, {}, {"/a/b/", "/a", "/a/b/"}, ""},
        {"made meanwhile by another process", "/a/b",
         [](const std::string &root) { fs::create_directories(root + "/a/b"); },
         {{"mkdir /a/b", {ENOENT}}}, {"/a/b", "/a", "/a/b"}, ""},
        {"link to a folder", "/link",
         [](const std::string &root) {
             fs::create_directory(root + "/real");
             fs::create_directory_symlink(root + "/real", root + "/link");
         },
         {}, {"/link"}, ""},
        {"a regular file", "/file", [](const std::string &root) { write_file(root + "/file", "x"); }, {},
         {"/file"}, "File exists (os error 17)"},
        {"a dangling link", "/dangling",
         [](const std::string &root) { fs::create_symlink(root + "/nowhere", root + "/dangling"); }, {},
         {"/dangling"}, os_text(EEXIST)},
        {"a level below a regular file", "/file/sub",
         [](const std::string &root) { write_file(root + "/file", "x"); }, {}, {"/file/sub"}, os_text(ENOTDIR)},
        {"a level refused on the way down", "/a/b", [](const std::string &) {}, {{"mkdir /a/b", {ENOENT, EACCES}}},
         {"/a/b", "/a", "/a/b"}, os_text(EACCES)},
        {"refused at once", "/a", [](const std::string &) {}, {{"mkdir /a", {EROFS}}}, {"/a"}, os_text(EROFS)},
    };
    CacheBuild build(KRX_FIXTURE_GOOD);
    int row_number = 0;
    for (const Row &row : rows) {
        std::string root = dir.str() + "/row" + std::to_string(row_number++);
        fs::create_directory(root);
        // Prepares the tree before the fresh seam and its faults are in place, so nothing queued
        // for the route can be used up here.
        row.setup(root);
        FaultOs fresh;
        use_folder(root + row.folder);
        for (const auto &[key, actions] : row.faults) {
            // Drops the six characters of "mkdir " and puts the row's root in front of the path,
            // so "mkdir /a/b" becomes "mkdir <root>/a/b", the key the seam looks up.
            fault_state().faults["mkdir " + root + key.substr(6)] = actions;
        }

        RouteOutcome outcome = cache_route(build.record(), "memfd write");

        std::vector<std::string> mkdirs;
        for (const std::string &level : row.mkdirs) mkdirs.push_back("mkdir " + root + level + " 0700");
        EXPECT_EQ(calls_of({"mkdir"}), mkdirs) << row.what;
        bool loads = row.error.empty();
        EXPECT_EQ(outcome.error, loads ? "" : "memfd write; cache: " + row.error) << row.what;
        // A failed creation stops before the write, with no second verification.
        EXPECT_EQ(verifications(build), loads ? 2u : 1u) << row.what;
        // Even the process id, needed for the temporary name, is not asked for until the folder
        // stands.
        EXPECT_EQ(calls_of({"getpid", "write"}).empty(), !loads) << row.what;
        if (loads) {
            EXPECT_EQ(file_text(copy_path(build)), build.contents()) << row.what;
        }
    }
}

}  // namespace
}  // namespace krx::test
