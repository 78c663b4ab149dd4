#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/trial/trial_fakes.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;

bool folder_is_empty(const std::string &path) { return fs::is_empty(path); }

// A scratch folder as the current folder, so a stray relative file shows.
class ReportLog : public ::testing::Test {
protected:
    void SetUp() override {
        saved_cwd = fs::current_path();
        fs::current_path(dir.path);
        ::unsetenv("TOV_SIMD_LOG");
    }
    void TearDown() override {
        // Leaves the scratch folder before the dir member's destructor removes it.
        fs::current_path(saved_cwd);
        ::unsetenv("TOV_SIMD_LOG");
    }

    TempDir dir;
    fs::path saved_cwd;
    OsGuard guard;
};

// Counts the seam calls that reach the file.
struct SeamCounts {
    int opens = 0;
    int writes = 0;
    int closes = 0;
    int fsyncs = 0;
    int open_flags = 0;
    mode_t open_mode = 0;
};
SeamCounts COUNTS;

// Zeroes the counts and then wraps the seam, so a test calls it just before the code it measures.
// The wrappers still do the real work through REAL_OS.
void count_seam() {
    COUNTS = {};
    os().open = [](const char *path, int flags, mode_t mode) {
        ++COUNTS.opens;
        COUNTS.open_flags = flags;
        COUNTS.open_mode = mode;
        return REAL_OS.open(path, flags, mode);
    };
    os().write = [](int fd, const void *buf, size_t n) {
        ++COUNTS.writes;
        return REAL_OS.write(fd, buf, n);
    };
    os().close = [](int fd) {
        ++COUNTS.closes;
        return REAL_OS.close(fd);
    };
    os().fsync = [](int fd) {
        ++COUNTS.fsyncs;
        return REAL_OS.fsync(fd);
    };
}

TEST_F(ReportLog, UnsetVariableOpensAndCreatesNothing) {
    count_seam();
    append_report_line("procesor v3, použiteľné v3, verzia v3 (memfd)");
    EXPECT_EQ(COUNTS.opens, 0);
    EXPECT_TRUE(folder_is_empty(dir.str()));
}

TEST_F(ReportLog, EmptyValueOrMissingFolderWritesNothingAndMakesNoFolder) {
    count_seam();
    for (const std::string &value : {std::string(), dir.str() + "/missing/simd.log",
                                    std::string("missing/simd.log")}) {
        SCOPED_TRACE(value);
        ::setenv("TOV_SIMD_LOG", value.c_str(), 1);
        append_report_line("procesor v3, použiteľné v3, verzia v3 (memfd)");
        EXPECT_TRUE(folder_is_empty(dir.str()));
    }
    // Each of the three values gets as far as one open, and its failure ends the work without a
    // write.
    EXPECT_EQ(COUNTS.opens, 3);
    EXPECT_EQ(COUNTS.writes, 0);
}

TEST_F(ReportLog, ExistingFileKeepsItsContentsAndGetsOneLine) {
    const std::string path = dir.str() + "/simd.log";
    {
        std::ofstream old(path, std::ios::binary);
        old << "simd: procesor v2, použiteľné v2, verzia v2 (cache)\npartial";
    }
    ::setenv("TOV_SIMD_LOG", path.c_str(), 1);
    count_seam();

    append_report_line("procesor v4, použiteľné v1, verzia v1 (memfd)");

    EXPECT_EQ(read_file(path),
              "simd: procesor v2, použiteľné v2, verzia v2 (cache)\npartial"
              "simd: procesor v4, použiteľné v1, verzia v1 (memfd)\n");
    EXPECT_EQ(COUNTS.open_flags, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK);
    EXPECT_EQ(COUNTS.open_mode, 0666u);
    EXPECT_EQ(COUNTS.writes, 1);  // the whole line at once
    EXPECT_EQ(COUNTS.closes, 1);
    EXPECT_EQ(COUNTS.fsyncs, 0);
}

// The name is relative, so the file lands in the scratch folder that SetUp made current.
TEST_F(ReportLog, PathIsTakenByteForByteRelativeToTheCurrentFolder) {
    const std::string name = " simd\xff\xfe.log ";  // not trimmed, not UTF-8
    ::setenv("TOV_SIMD_LOG", name.c_str(), 1);
    append_report_line("r");
    EXPECT_EQ(read_file(dir.str() + "/" + name), "simd: r\n");
}

TEST_F(ReportLog, NewFileGetsMode0666LessTheUmask) {
    // The expected mode is 0666 with the umask's bits cleared: 0666 with umask 027 gives 0640.
    // With 0777 the file has no permissions, yet stat can still read its mode.
    const struct {
        mode_t umask;
        mode_t mode;
    } rows[] = {{022, 0644}, {027, 0640}, {0, 0666}, {0777, 0}};
    for (const auto &row : rows) {
        // to_string writes the umask in decimal, so 022 gives "log-18". Separate names matter
        // because a mode is applied only when a file is created.
        const std::string path = dir.str() + "/log-" + std::to_string(row.umask);
        ::setenv("TOV_SIMD_LOG", path.c_str(), 1);
        // The umask belongs to the whole process, so it is changed in a child and the test process
        // keeps its own.
        EXPECT_EQ(run_in_child([&] {
                      ::umask(row.umask);
                      append_report_line("r");
                      return true;
                  }),
                  0);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        // The mask drops the file type bits and keeps the permission and special bits.
        EXPECT_EQ(st.st_mode & 07777, row.mode) << "umask " << row.umask;
    }
}

// A seam whose open is interrupted first and whose writes take at most three
// bytes and fail with EINTR every other call.
TEST_F(ReportLog, InterruptedOpenAndShortOrInterruptedWritesStillGiveTheWholeLine) {
    const std::string path = dir.str() + "/simd.log";
    ::setenv("TOV_SIMD_LOG", path.c_str(), 1);
    static int opens;
    static int writes;
    opens = writes = 0;
    os().open = [](const char *p, int flags, mode_t mode) {
        // The first two opens fail and the third goes through, hence the 3 expected below.
        if (opens++ < 2) {
            errno = EINTR;
            return -1;
        }
        return REAL_OS.open(p, flags, mode);
    };
    os().write = [](int fd, const void *buf, size_t n) -> ssize_t {
        // Calls 0, 2, 4 and so on fail, the others take up to three bytes. The six bytes of "simd:
        // " thus need four calls: EINTR, 3, EINTR, 3. Restarting from the beginning or skipping
        // the rest would change the file's text.
        if (writes++ % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        return REAL_OS.write(fd, buf, n < 3 ? n : 3);
    };
    const int fds_before = open_fd_count();

    append_report_line("procesor v3, použiteľné v3, verzia v3 (memfd)");

    EXPECT_EQ(read_file(path), "simd: procesor v3, použiteľné v3, verzia v3 (memfd)\n");
    EXPECT_EQ(opens, 3);
    EXPECT_EQ(open_fd_count(), fds_before);
}

// The line goes out in one write; a partial one goes on with the rest, and
// the first write that fails ends the line there. The descriptor is still
// closed.
TEST_F(ReportLog, FailedWriteEndsTheLineThere) {
    const struct {
        int failing_write;  // which write fails; each of the first two takes 6 bytes
        ssize_t result;     // 0, or -1 with EIO
        const char *file;
    } rows[] = {
        {1, 0, ""},
        {2, 0, "simd: "},
        {3, 0, "simd: v1 zly"},
        {1, -1, ""},
        {2, -1, "simd: "},
        {3, -1, "simd: v1 zly"},
    };
    static int failing;
    static ssize_t failure;
    static int writes;
    os().write = [](int fd, const void *buf, size_t n) -> ssize_t {
        if (++writes == failing) {
            errno = EIO;
            return failure;
        }
        return REAL_OS.write(fd, buf, n < 6 ? n : 6);
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.failing_write);
        const std::string path = dir.str() + "/log-" + std::to_string(row.failing_write) + "-" +
                                 std::to_string(row.result);
        ::setenv("TOV_SIMD_LOG", path.c_str(), 1);
        failing = row.failing_write;
        failure = row.result;
        writes = 0;
        const int fds_before = open_fd_count();

        append_report_line("v1 zlyhala");

        EXPECT_EQ(read_file(path), row.file);
        EXPECT_EQ(writes, row.failing_write);
        EXPECT_EQ(open_fd_count(), fds_before);
    }
}

// ReportLog does not reset the fakes as TrialTest does, so the levels, route entry and spy are set
// here. The trial runs during the first init, while the variable is unset; the second init only
// forwards to the loaded build, so setting the variable in between creates no file.
TEST_F(ReportLog, VariableSetOnlyAfterALoadGetsNoLine) {
    LOADS[1] = Loads::Memfd;
    USABLE = DETECTED = 1;
    ROUTE_ENTRY = &SPY_ENTRY;
    SPY = BuildSpy{};
    Loader loader{{}, {}, &FAKE_TRIAL};
    ASSERT_TRUE(loader_init(loader, "/m.so"));

    const std::string path = dir.str() + "/simd.log";
    ::setenv("TOV_SIMD_LOG", path.c_str(), 1);
    EXPECT_TRUE(loader_init(loader, "/m.so"));

    EXPECT_EQ(SPY.inits, 2);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(folder_is_empty(dir.str()));
}

// A FIFO names the log: with no reader the open fails at once (the line is
// dropped, as for any failed open) instead of blocking the host; with a
// reader the line arrives whole. The alarm turns a blocking open into a
// failure instead of a hang.
TEST_F(ReportLog, FifoNeverBlocks) {
    const std::string fifo = dir.str() + "/simd.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("TOV_SIMD_LOG", fifo.c_str(), 1);
    const int fds_before = open_fd_count();

    ::alarm(20);
    append_report_line("procesor v3, použiteľné v3, verzia v3 (memfd)");
    EXPECT_EQ(open_fd_count(), fds_before);

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    append_report_line("procesor v3, použiteľné v3, verzia v3 (memfd)");
    ::alarm(0);
    char got[128] = {};
    ASSERT_GT(::read(reader, got, sizeof got - 1), 0);
    EXPECT_STREQ(got, "simd: procesor v3, použiteľné v3, verzia v3 (memfd)\n");
    ::close(reader);
}

// A log whose reader has gone (a FIFO or a pipe that was standard error):
// the write fails with EPIPE, and the process is not ended by SIGPIPE.
TEST_F(ReportLog, BrokenPipeDoesNotEndTheProcess) {
    ::setenv("TOV_SIMD_LOG", (dir.str() + "/pipe").c_str(), 1);
    const int status = run_in_child([] {
        ::signal(SIGPIPE, SIG_DFL);
        static int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        ::close(ends[0]);
        // The open hands out the pipe's writing end, as an open of a FIFO
        // whose reader leaves at once would.
        os().open = [](const char *, int, mode_t) { return ::dup(ends[1]); };
        static int write_errno = 0;
        os().write = [](int fd, const void *buf, size_t n) {
            ssize_t r = REAL_OS.write(fd, buf, n);
            write_errno = errno;
            return r;
        };
        append_report_line("procesor v1, použiteľné v1, verzia v1 (memfd)");
        return write_errno == EPIPE;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace krx::test
