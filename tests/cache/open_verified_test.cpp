#include "loader/open_verified.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "loader/sha256.h"
#include "loader/unique_fd.h"
#include "tests/cache/fault_os.h"

// A huge size reported by fstat must make the reservation fail, not abort.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace krx::test {
namespace {

namespace fs = std::filesystem;

const std::string CONTENTS = "a build's bytes\n";

std::string hex_of(const std::string &bytes) {
    char text[64];
    sha256_hex(sha256(bytes.data(), bytes.size()), text);
    return std::string(text, sizeof text);
}

void write_file(const std::string &path, const std::string &bytes, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

// expected_size: the build's length; by default that of CONTENTS.
int verify(const std::string &path, const std::string &expected, uint64_t expected_size = CONTENTS.size()) {
    return open_verified(path.data(), path.size(), expected.data(), expected.size(), expected_size);
}

class OpenVerified : public ::testing::Test {
protected:
    TempDir dir;
    std::string file = dir.str() + "/copy.so";
    std::string good_hex = hex_of(CONTENTS);

    void SetUp() override { write_file(file, CONTENTS); }
};

// Every way of not matching gives -1 and leaves no descriptor open.
TEST_F(OpenVerified, RefusalsLeaveNothingOpen) {
    std::string upper = good_hex;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string last_changed = good_hex;
    last_changed.back() = last_changed.back() == '0' ? '1' : '0';
    std::string changed = dir.str() + "/changed.so";
    write_file(changed, "a build's bytez\n");
    struct Row {
        const char *what;
        std::string path;
        std::string expected;
    } rows[] = {
        {"missing file", dir.str() + "/absent.so", good_hex},
        {"missing folder", dir.str() + "/absent/copy.so", good_hex},
        {"a folder", dir.str(), good_hex},
        {"one byte changed", changed, good_hex},
        {"expected differs in its last character", file, last_changed},
        {"expected cut to 63", file, good_hex.substr(0, 63)},
        {"expected with a newline", file, good_hex + "\n"},
        {"expected in upper case", file, upper},
        {"expected empty", file, ""},
    };
    int before = open_fd_count();
    for (const Row &row : rows) {
        for (int i = 0; i < 200; ++i) ASSERT_EQ(verify(row.path, row.expected), -1) << row.what;
        EXPECT_EQ(open_fd_count(), before) << row.what;
    }
}

TEST_F(OpenVerified, MatchGivesReadOnlyCloseOnExecDescriptorAtTheEnd) {
    FaultOs fake;
    int fd = verify(file, good_hex);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(CONTENTS.size()));
    // Opened exactly once, read-only and close-on-exec, nothing else.
    EXPECT_EQ(calls_of({"open"}),
              std::vector<std::string>{"open " + file + " " + hex(O_RDONLY | O_CLOEXEC | O_NONBLOCK) + " 0000"});
    EXPECT_TRUE(calls_of({"write", "mkdir", "unlink", "rename", "close"}).empty());
    ::close(fd);
}

TEST_F(OpenVerified, ReadsAFileOfKnownSizeInOneReservation) {
    std::string big(300000, 'x');
    write_file(file, big);
    FaultOs fake;
    int fd = verify(file, hex_of(big), big.size());
    ASSERT_GE(fd, 0);
    // The whole file fits the first read's room; the end is seen without
    // growing the buffer.
    ASSERT_FALSE(calls_of({"read"}).empty());
    EXPECT_GE(std::stoul(calls_of({"read"})[0].substr(5)), big.size());
    EXPECT_EQ(calls_of({"read"}).size(), 2u);
    ::close(fd);
}

TEST_F(OpenVerified, EmptyFileHashesAsTheEmptyMessage) {
    write_file(file, "");
    int fd = verify(file, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 0);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(verify(file, good_hex, 0), -1);
}

TEST_F(OpenVerified, NulInsidePathOpensNothing) {
    FaultOs fake;
    // The bytes before the NUL name the matching file.
    std::string path = file + std::string(1, '\0') + "x";
    EXPECT_EQ(verify(path, good_hex), -1);
    EXPECT_TRUE(calls_of({"open"}).empty());
}

// Signals and a missing file status change nothing; a huge reported size
// (memory that cannot be had) and a failed read refuse without leaking.
TEST_F(OpenVerified, InjectedFaults) {
    struct Row {
        const char *what;
        std::map<std::string, std::deque<int>> faults;
        std::optional<off_t> fstat_size;
        uint64_t expected_size;
        bool matches;
    } rows[] = {
        {"open interrupted twice", {{"open", {EINTR, EINTR}}}, {}, CONTENTS.size(), true},
        {"reads interrupted", {{"read", {EINTR, PASS, EINTR}}}, {}, CONTENTS.size(), true},
        {"no file status", {{"fstat", {EIO}}}, {}, CONTENTS.size(), true},
        {"no file status, short reads", {{"fstat", {EIO}}, {"read", {EINTR}}}, {}, CONTENTS.size(), true},
        {"open refused", {{"open", {EACCES}}}, {}, CONTENTS.size(), false},
        {"read fails", {{"read", {EIO}}}, {}, CONTENTS.size(), false},
        {"second read fails", {{"read", {PASS, EIO}}}, {}, CONTENTS.size(), false},
        {"memory for the size cannot be had", {}, off_t(1) << 62, uint64_t(1) << 62, false},
    };
    for (const Row &row : rows) {
        int before = open_fd_count();
        FaultOs fake;
        fault_state().faults = row.faults;
        fault_state().fstat_size = row.fstat_size;
        int fd = verify(file, good_hex, row.expected_size);
        EXPECT_EQ(fd >= 0, row.matches) << row.what;
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(open_fd_count(), before) << row.what;
    }
}

// A file whose size is not the build's is refused before anything is read
// or reserved, however large it is; one that grows past the build's length
// while it is read (its status said otherwise, or could not be had) is
// refused too, though its whole contents would match.
TEST_F(OpenVerified, SizeOtherThanTheBuildsIsAMismatch) {
    const std::string longer = CONTENTS + "x";
    const std::string sparse = dir.str() + "/sparse.so";
    {
        UniqueFd fd(::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(::ftruncate(fd.get(), off_t(2) << 30), 0);
    }
    struct Row {
        const char *what;
        std::string path;
        std::string contents;  // written to path when not empty
        std::string expected;  // the digest text asked for
        std::optional<off_t> fstat_size;
        std::map<std::string, std::deque<int>> faults;
        bool reads;  // whether any read is made
    } rows[] = {
        {"one byte longer", file, longer, hex_of(longer), {}, {}, false},
        {"one byte shorter", file, CONTENTS.substr(1), hex_of(CONTENTS.substr(1)), {}, {}, false},
        {"a sparse file of 2 GiB", sparse, "", good_hex, {}, {}, false},
        {"grew after its status was read", file, longer, hex_of(longer), CONTENTS.size(), {}, true},
        {"grew, no file status", file, longer, hex_of(longer), {}, {{"fstat", {EIO}}}, true},
    };
    for (const Row &row : rows) {
        if (!row.contents.empty()) write_file(row.path, row.contents);
        FaultOs fake;
        fault_state().fstat_size = row.fstat_size;
        fault_state().faults = row.faults;
        int before = open_fd_count();
        EXPECT_EQ(verify(row.path, row.expected), -1) << row.what;
        EXPECT_EQ(calls_of({"read"}).empty(), !row.reads) << row.what;
        // Never more than the build's length and one byte asked for.
        size_t asked = 0;
        for (const std::string &read : calls_of({"read"})) asked += std::stoul(read.substr(5));
        EXPECT_LE(asked, CONTENTS.size() + 1) << row.what;
        EXPECT_EQ(open_fd_count(), before) << row.what;
    }
}

// Without the file's status nothing is reserved up front: the buffer grows
// from its first room, and what was read before each growth is kept.
TEST_F(OpenVerified, GrowingBufferKeepsWhatItRead) {
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    write_file(file, big);
    FaultOs fake;
    fault_state().faults["fstat"] = {EIO};
    int fd = verify(file, hex_of(big), big.size());
    ASSERT_GE(fd, 0);
    EXPECT_GT(calls_of({"read"}).size(), 3u);  // it did grow
    ::close(fd);
}

// A FIFO at the path neither blocks the open nor is read: the alarm turns a
// blocking open into a failure instead of a hang.
TEST_F(OpenVerified, FifoIsRefusedWithoutBlocking) {
    const std::string fifo = dir.str() + "/fifo.so";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int before = open_fd_count();
    ::alarm(20);
    EXPECT_EQ(verify(fifo, good_hex), -1);
    ::alarm(0);
    EXPECT_EQ(open_fd_count(), before);
}

TEST_F(OpenVerified, FollowsASymbolicLinkToItsTarget) {
    std::string link = dir.str() + "/link.so";
    fs::create_symlink(file, link);
    int fd = verify(link, good_hex);
    ASSERT_GE(fd, 0);
    struct stat by_fd, target;
    ASSERT_EQ(::fstat(fd, &by_fd), 0);
    ASSERT_EQ(::stat(file.c_str(), &target), 0);
    EXPECT_EQ(by_fd.st_ino, target.st_ino);
    EXPECT_EQ(by_fd.st_dev, target.st_dev);
    ::close(fd);
}

// Only a regular file counts, whatever its contents hash to.
TEST_F(OpenVerified, RefusesWhatIsNotARegularFile) {
    struct Row {
        const char *what;
        mode_t type;
        bool matches;
    } rows[] = {
        {"regular file", S_IFREG, true},     {"character device", S_IFCHR, false},
        {"block device", S_IFBLK, false},    {"pipe", S_IFIFO, false},
        {"socket", S_IFSOCK, false},         {"folder", S_IFDIR, false},
    };
    for (const Row &row : rows) {
        FaultOs fake;
        fault_state().fstat_type = row.type;
        int before = open_fd_count();
        int fd = verify(file, good_hex);
        EXPECT_EQ(fd >= 0, row.matches) << row.what;
        // Judged before the contents are read.
        EXPECT_EQ(calls_of({"read"}).empty(), !row.matches) << row.what;
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(open_fd_count(), before) << row.what;
    }
}

// A copy that someone else could have written is not trusted, whatever it
// holds; the mode judged is the target's when a link leads there.
TEST_F(OpenVerified, RefusesACopyOthersCanWrite) {
    struct Row {
        mode_t mode;
        bool matches;
    } rows[] = {{0600, true}, {0700, true}, {0644, true}, {0620, false}, {0602, false}, {0666, false}, {0770, false}};
    std::string link = dir.str() + "/link.so";
    fs::create_symlink(file, link);
    for (const Row &row : rows) {
        ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);
        for (const std::string &path : {file, link}) {
            int fd = verify(path, good_hex);
            EXPECT_EQ(fd >= 0, row.matches) << path << " mode " << octal(row.mode);
            if (fd >= 0) ::close(fd);
        }
    }
}

// Owned by neither the effective user nor root: as root the file is given
// away; otherwise the seam reports another effective user.
TEST_F(OpenVerified, RefusesACopyOwnedByAnotherUser) {
    FaultOs fake;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), 54321, 54321), 0);
    } else {
        os().geteuid = [] { return uid_t(::geteuid() + 1); };
    }
    int before = open_fd_count();
    EXPECT_EQ(verify(file, good_hex), -1);
    EXPECT_EQ(open_fd_count(), before);
}

TEST_F(OpenVerified, TrustsRootsFilesForAnyUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "a file owned by root can only be made as root";
    FaultOs fake;
    os().geteuid = [] { return uid_t(54321); };
    int fd = verify(file, good_hex);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
}

}  // namespace
}  // namespace krx::test
