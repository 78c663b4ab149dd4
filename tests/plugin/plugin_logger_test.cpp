// The logger as the entry sets it up, each case in a child process (the
// set-up happens once per process): where the lines go, colour, the line
// written for create_plugin, the local time stamp, the first set-up kept by
// later init calls and by deinit, destinations that would block the host or
// raise a signal in it, and the terminate hook.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "abi/clap.h"
#include "tests/plugin/entries.h"
#include "tests/support/test_support.h"

namespace krx::test {
namespace {

// Runs the logger from init to its written output and judges it by what ends up in two files: the
// log and the child's redirected standard error. Each child prepares its environment and
// descriptor 2 first, then calls init, then triggers a line through create_plugin or a failure
// that ends the process. The parent checks the child's status before it reads the files, so a
// broken set-up is not mistaken for a missing line. Changes to the environment stay in the child
// and cannot leak into the next case.
constexpr char PLAIN_TAG[] = " \\[WARN\\] ";
// These tags are regular expressions, so the opening bracket of each escape sequence is escaped as
// well as the brackets around the tag.
constexpr char COLOUR_TAG[] = " \\[\x1b\\[33mWARN\x1b\\[0m\\] ";
constexpr char WARNING[] =
    "krx_dal::factory: create_plugin \"com.tov-plugin.krx-dal\": this release makes no plug-in "
    "instance\n";

// One whole line: time stamp, tag, the create_plugin warning.
bool is_warning_line(const std::string &text, bool colour) {
    // Groups 1 to 6 capture the numeric fields for the range check below; milliseconds and zone
    // are checked for form alone. The pattern is static, so it is compiled once.
    static const std::regex stamp(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})\\.\\d{3}(Z|[+-]\\d{2}:\\d{2})");
    std::smatch m;
    if (!std::regex_search(text, m, stamp)) return false;
    auto field = [&](int i) { return std::stoi(m[i].str()); };
    // Second 60 is allowed because a leap second can produce it.
    bool in_range = field(2) >= 1 && field(2) <= 12 && field(3) >= 1 && field(3) <= 31 &&
                    field(4) < 24 && field(5) < 60 && field(6) <= 60;
    // This string needs a name of its own: tag keeps iterators into it, which are still read when
    // the suffix is compared.
    std::string rest = m.suffix().str();
    std::smatch tag;
    if (!std::regex_search(rest, tag, std::regex(std::string("^") + (colour ? COLOUR_TAG : PLAIN_TAG))))
        return false;
    // The remainder must equal the warning including its newline, so a second line or any trailing
    // text fails.
    return in_range && tag.suffix().str() == WARNING;
}

// Switches inherited from the shell that started the tests would otherwise change the expected
// colour.
void clear_colour_switches() {
    ::unsetenv("CLICOLOR_FORCE");
    ::unsetenv("NO_COLOR");
    ::unsetenv("CLICOLOR");
}

// Null removes the variable, which is a different case from setting it to empty text.
void set_or_unset(const char *name, const char *value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

// Standard error of the child goes to this file.
bool redirect_stderr(const std::string &path) {
    // O_TRUNC drops the text of the previous case, since the loops reuse one path. O_CLOEXEC
    // applies to this descriptor but not to the copy that dup2 makes as descriptor 2.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd >= 0 && ::dup2(fd, 2) == 2;
}

// Closes the child's standard error with 0 and 1 open, so that the next
// descriptor opened is 2.
bool close_stderr() {
    for (int fd : {0, 1}) {
        if (fd_is_open(fd)) continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null != fd) return false;
    }
    return ::close(2) == 0;
}

// A child whose set-up waits (a blocking open or write) ends by SIGALRM and
// fails its case instead of hanging the suite.
constexpr unsigned HANG_GUARD_SECONDS = 30;
void guard_against_hang() { ::alarm(HANG_GUARD_SECONDS); }

// SIGPIPE and SIGXFSZ as a host has them by default: not ignored, not
// blocked, so either would end the child.
bool default_fatal_signals() {
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGPIPE);
    sigaddset(&both, SIGXFSZ);
    return ::signal(SIGPIPE, SIG_DFL) != SIG_ERR && ::signal(SIGXFSZ, SIG_DFL) != SIG_ERR &&
           ::sigprocmask(SIG_UNBLOCK, &both, nullptr) == 0;
}

// Whether sig is pending for the thread or the process.
bool is_pending(int sig) {
    sigset_t pending;
    sigemptyset(&pending);
    return ::sigpending(&pending) == 0 && sigismember(&pending, sig) == 1;
}

// Everything a non-blocking descriptor holds now.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// The text split after each "\n"; a last piece without one is kept as it is.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// Null is the expected answer of create_plugin, so true means that the call was made and refused;
// the line it logs is what the tests examine.
bool warn_once(const clap_plugin_entry *entry) {
    auto *factory = static_cast<const clap_plugin_factory *>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    return factory && factory->create_plugin(factory, nullptr, "com.tov-plugin.krx-dal") == nullptr;
}

// Each test gets its own fixture and folder, but the cases looped over inside a test share them,
// which is why the loops remove old logs themselves.
class PluginLogger : public ::testing::Test {
protected:
    std::string path(const char *name) const { return (dir_.path / name).string(); }
    std::vector<EntryUnderTest> entries_ = entries_under_test();
    TempDir dir_;
};

// A FIFO with no reader cannot be opened at once: init does not wait for a
// reader, and the lines go to standard error. With standard error closed, a
// log file opens as descriptor 2 and still gets no colour.
TEST_F(PluginLogger, DestinationAndColourOfTheCreatePluginWarning) {
    enum Log { Unset, Empty, Stderr, File, MissingFolder, FifoWithoutReader };
    struct Case {
        Log log;
        const char *force;  // CLICOLOR_FORCE
        bool to_file;
        bool colour;
        bool stderr_closed = false;
    };
    const Case cases[] = {
        {Unset, nullptr, false, false},          {Empty, "1", false, true},
        {Stderr, "1", false, true},              {Stderr, nullptr, false, false},
        {File, "1", true, false},                {File, nullptr, true, false},
        {MissingFolder, "1", false, true},       {MissingFolder, nullptr, false, false},
        {FifoWithoutReader, "1", false, true},   {FifoWithoutReader, nullptr, false, false},
        {File, "1", true, false, true},          {File, nullptr, true, false, true},
    };
    const std::string fifo = path("krx.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    for (const EntryUnderTest &e : entries_) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << e.name << " log=" << c.log << " force=" << (c.force ? c.force : "-")
                                              << (c.stderr_closed ? " stderr closed" : ""));
            std::string err = path("stderr.txt"), file = path("krx.log");
            std::filesystem::remove(file);
            std::filesystem::remove(err);
            if (c.log == File) std::ofstream(file) << "earlier line\n";
            const std::string values[] = {"", "", "StdErr", file, path("missing/krx.log"), fifo};
            int status = run_in_child([&] {
                guard_against_hang();
                clear_colour_switches();
                set_or_unset("KRX_DAL_LOG", c.log == Unset ? nullptr : values[c.log].c_str());
                set_or_unset("CLICOLOR_FORCE", c.force);
                if (!(c.stderr_closed ? close_stderr() : redirect_stderr(err))) return false;
                // With standard error closed, the log file took its number.
                return e.entry->init("") && (!c.stderr_closed || fd_is_open(2)) && warn_once(e.entry);
            });
            ASSERT_EQ(status, 0);
            std::string on_stderr = read_text(err);
            if (c.to_file) {
                std::string logged = read_text(file);
                ASSERT_EQ(logged.rfind("earlier line\n", 0), 0u) << logged;
                EXPECT_TRUE(is_warning_line(logged.substr(13), c.colour)) << logged;
                EXPECT_EQ(on_stderr, "");
            } else {
                EXPECT_TRUE(is_warning_line(on_stderr, c.colour)) << on_stderr;
                EXPECT_FALSE(std::filesystem::exists(file));
            }
            EXPECT_FALSE(std::filesystem::exists(path("missing")));
        }
    }
}

TEST_F(PluginLogger, LaterInitKeepsTheFirstSetUp) {
    for (const EntryUnderTest &e : entries_) {
        SCOPED_TRACE(e.name);
        std::string err = path("stderr.txt"), first = path("first.log"), second = path("second.log");
        // The logger appends, so a log left by the previous entry would make two lines and fail
        // the one-line check.
        std::filesystem::remove(first);
        int status = run_in_child([&] {
            clear_colour_switches();
            ::setenv("KRX_DAL_LOG", first.c_str(), 1);
            if (!redirect_stderr(err) || !e.entry->init("")) return false;
            ::setenv("KRX_DAL_LOG", second.c_str(), 1);
            ::setenv("CLICOLOR_FORCE", "1", 1);
            // The second init must still return true although the variable now names another file;
            // the warning then shows which destination is in force.
            return e.entry->init("") && warn_once(e.entry);
        });
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(is_warning_line(read_text(first), false)) << read_text(first);
        EXPECT_FALSE(std::filesystem::exists(second));
        EXPECT_EQ(read_text(err), "");
    }
}

// The stamp is local time, with the zone's offset: a named zone from the
// zone files (tzdata) and POSIX rules that need none, one of each sign.
TEST_F(PluginLogger, TimeStampIsLocalTimeWithItsOffset) {
    struct Case {
        const char *tz;
        const char *offset;
    };
    const Case cases[] = {
        {"Asia/Kathmandu", "+05:45"},
        {"<+0545>-5:45", "+05:45"},
        {"<-0330>3:30", "-03:30"},
        {"UTC0", "+00:00"},
    };
    ASSERT_TRUE(std::filesystem::exists("/usr/share/zoneinfo/Asia/Kathmandu"))
        << "the zone files are missing (Debian package tzdata)";
    const std::regex offset("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}([+-]\\d{2}:\\d{2}|Z) ");
    for (const EntryUnderTest &e : entries_) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << e.name << " TZ=" << c.tz);
            std::string err = path("stderr.txt"), file = path("krx.log");
            std::filesystem::remove(file);
            int status = run_in_child([&] {
                clear_colour_switches();
                ::setenv("TZ", c.tz, 1);
                ::tzset();
                ::setenv("KRX_DAL_LOG", file.c_str(), 1);
                return redirect_stderr(err) && e.entry->init("") && warn_once(e.entry);
            });
            ASSERT_EQ(status, 0);
            const std::string logged = read_text(file);
            EXPECT_TRUE(is_warning_line(logged, false)) << logged;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(logged, m, offset)) << logged;
            EXPECT_EQ(m[1].str(), c.offset) << logged;
        }
    }
}

// deinit writes nothing and undoes nothing of the set-up: the next line goes
// where the first init sent it, with the colour it chose.
TEST_F(PluginLogger, DeinitLeavesTheSetUpAsItIs) {
    struct Case {
        bool to_file;
        const char *force;
        bool colour;
    };
    const Case cases[] = {{true, nullptr, false}, {true, "1", false}, {false, "1", true}};
    for (const EntryUnderTest &e : entries_) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << e.name << (c.to_file ? " file" : " stderr")
                                              << " force=" << (c.force ? c.force : "-"));
            std::string err = path("stderr.txt"), file = path("krx.log");
            std::filesystem::remove(file);
            int status = run_in_child([&] {
                clear_colour_switches();
                set_or_unset("KRX_DAL_LOG", c.to_file ? file.c_str() : nullptr);
                set_or_unset("CLICOLOR_FORCE", c.force);
                if (!redirect_stderr(err) || !e.entry->init("")) return false;
                e.entry->deinit();
                e.entry->deinit();
                return warn_once(e.entry);
            });
            ASSERT_EQ(status, 0);
            const std::string logged = read_text(c.to_file ? file : err);
            EXPECT_TRUE(is_warning_line(logged, c.colour)) << logged;
            if (c.to_file) {
                EXPECT_EQ(read_text(err), "");
            } else {
                EXPECT_FALSE(std::filesystem::exists(file));
            }
        }
    }
}

// A log FIFO whose reader has stopped reading: each line either arrives
// whole or is dropped, and no write waits for the reader; once the reader
// has read, the next line arrives.
TEST_F(PluginLogger, AFullLogFifoDropsLinesInsteadOfStallingTheHost) {
    constexpr int LINES = 200;  // far more than a one-page pipe holds
    for (const EntryUnderTest &e : entries_) {
        SCOPED_TRACE(e.name);
        const std::string err = path("stderr.txt"), fifo = path("krx.fifo"), held = path("held.txt"),
                          after = path("after.txt");
        std::filesystem::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
        int status = run_in_child([&] {
            guard_against_hang();
            clear_colour_switches();
            const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (reader < 0 || ::fcntl(reader, F_SETPIPE_SZ, 4096) < 0) return false;
            ::setenv("KRX_DAL_LOG", fifo.c_str(), 1);
            if (!redirect_stderr(err) || !e.entry->init("")) return false;
            for (int i = 0; i < LINES; ++i) {
                if (!warn_once(e.entry)) return false;
            }
            std::ofstream(held) << drain(reader);
            if (!warn_once(e.entry)) return false;
            std::ofstream(after) << drain(reader);
            return true;
        });
        ASSERT_EQ(status, 0);
        const std::vector<std::string> lines = split_lines(read_text(held));
        EXPECT_GT(lines.size(), 0u);
        EXPECT_LT(lines.size(), static_cast<size_t>(LINES));
        for (const std::string &line : lines) EXPECT_TRUE(is_warning_line(line, false)) << line;
        EXPECT_TRUE(is_warning_line(read_text(after), false)) << read_text(after);
        EXPECT_EQ(read_text(err), "");
    }
}

// Destinations whose write would raise SIGPIPE or SIGXFSZ, ending a host that
// keeps their default actions: the line is lost, the host lives on, and no
// such signal is left pending.
TEST_F(PluginLogger, LogWritesRaiseNoSignalInTheHost) {
    enum Kind { StderrPipeWithoutReader, FifoWhoseReaderLeft, FileAtTheSizeLimit };
    struct Case {
        Kind kind;
        const char *what;
    };
    const Case cases[] = {
        {StderrPipeWithoutReader, "standard error a pipe with no reader"},
        {FifoWhoseReaderLeft, "log FIFO whose reader has gone"},
        {FileAtTheSizeLimit, "log file at RLIMIT_FSIZE"},
    };
    for (const EntryUnderTest &e : entries_) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << e.name << ": " << c.what);
            const std::string err = path("stderr.txt"), file = path("krx.log"), fifo = path("krx.fifo");
            std::filesystem::remove(fifo);
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
            std::ofstream(file, std::ios::trunc) << "earlier line\n";
            int status = run_in_child([&] {
                guard_against_hang();
                clear_colour_switches();
                if (!default_fatal_signals()) return false;
                int reader = -1;
                switch (c.kind) {
                    case StderrPipeWithoutReader: {
                        int ends[2];
                        if (::pipe(ends) != 0 || ::dup2(ends[1], 2) != 2) return false;
                        ::close(ends[0]);
                        ::close(ends[1]);
                        ::unsetenv("KRX_DAL_LOG");
                        break;
                    }
                    case FifoWhoseReaderLeft:
                        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                        if (reader < 0 || !redirect_stderr(err)) return false;
                        ::setenv("KRX_DAL_LOG", fifo.c_str(), 1);
                        break;
                    case FileAtTheSizeLimit: {
                        rlimit limit{};
                        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
                        limit.rlim_cur = 8;  // the file holds 13 bytes already
                        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || !redirect_stderr(err)) return false;
                        ::setenv("KRX_DAL_LOG", file.c_str(), 1);
                        break;
                    }
                }
                if (!e.entry->init("")) return false;
                if (reader >= 0) ::close(reader);
                return warn_once(e.entry) && warn_once(e.entry) && !is_pending(SIGPIPE) && !is_pending(SIGXFSZ);
            });
            EXPECT_EQ(status, 0);
            EXPECT_EQ(read_text(file), "earlier line\n");
            if (c.kind != StderrPipeWithoutReader) {
                EXPECT_EQ(read_text(err), "");
            }
        }
    }
}

[[noreturn]] void throw_runtime_error() { throw std::runtime_error("gain cell lost"); }
[[noreturn]] void throw_int() { throw 42; }
[[noreturn]] void terminate_without_exception() { std::terminate(); }

// A failure that reaches a noexcept boundary ends the process through
// std::terminate.
void fail_at_boundary(void (*failure)()) noexcept { failure(); }

// The hook belongs to the runtime the code was linked with; the plug-in's
// code in the test shares the test's runtime, so it is the one checked here.
TEST_F(PluginLogger, TerminateHookWritesTheFailureBeforeTheProcessEnds) {
    struct Case {
        void (*failure)();
        const char *text;
    };
    // The rows cover the three states a terminate hook can find: an exception with a what() text,
    // one of a type that offers none, and no active exception.
    const Case cases[] = {
        {throw_runtime_error, "uncaught exception: gain cell lost"},
        {throw_int, "uncaught exception of unknown type"},
        {terminate_without_exception, "terminate called without an active exception"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string err = path("stderr.txt"), file = path("krx.log");
        std::filesystem::remove(file);
        int status = run_in_child([&] {
            clear_colour_switches();
            ::setenv("KRX_DAL_LOG", file.c_str(), 1);
            if (!redirect_stderr(err) || !clap_entry.init("")) return false;
            fail_at_boundary(c.failure);
            // Reached only if the failure did not end the process; the child would then report
            // success and the status check below would fail.
            return true;
        });
        EXPECT_EQ(status, 2);  // ended by a signal, not by returning
        std::string logged = read_text(file);
        std::smatch m;
        // The whole file must match, and a dot does not match a newline, so exactly one line may
        // have been written.
        ASSERT_TRUE(std::regex_match(logged, m, std::regex("^[-0-9T:.+Z]+ \\[ERROR\\] (.*)\n$"))) << logged;
        EXPECT_EQ(m[1].str(), std::string("krx_dal::terminate: ") + c.text);
    }
}

}  // namespace
}  // namespace krx::test
