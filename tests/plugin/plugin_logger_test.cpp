// The logger as the entry sets it up, each case in a child process (the
// set-up happens once per process): where the lines go, colour, the line
// written for create_plugin, the first set-up kept by later init calls, and
// the terminate hook.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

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

TEST_F(PluginLogger, DestinationAndColourOfTheCreatePluginWarning) {
    // The order matters: the enumerators index the values array below. Unset has a slot there too,
    // but null is passed in its place.
    enum Log { Unset, Empty, Stderr, File, MissingFolder };
    struct Case {
        Log log;
        const char *force;  // CLICOLOR_FORCE
        bool to_file;
        bool colour;
    };
    // Standard error is redirected to a file and so is no terminal; colour appears there only when
    // forced. A log file stays plain even with the switch set, and a log path in a missing folder
    // falls back to standard error and its colour rule.
    const Case cases[] = {
        {Unset, nullptr, false, false},       {Empty, "1", false, true},
        {Stderr, "1", false, true},           {Stderr, nullptr, false, false},
        {File, "1", true, false},             {File, nullptr, true, false},
        {MissingFolder, "1", false, true},    {MissingFolder, nullptr, false, false},
    };
    for (const EntryUnderTest &e : entries_) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << e.name << " log=" << c.log << " force=" << (c.force ? c.force : "-"));
            std::string err = path("stderr.txt"), file = path("krx.log");
            std::filesystem::remove(file);
            // The line already in the file shows whether the logger appends or truncates.
            if (c.log == File) std::ofstream(file) << "earlier line\n";
            const std::string values[] = {"", "", "StdErr", file, path("missing/krx.log")};
            int status = run_in_child([&] {
                clear_colour_switches();
                set_or_unset("KRX_DAL_LOG", c.log == Unset ? nullptr : values[c.log].c_str());
                set_or_unset("CLICOLOR_FORCE", c.force);
                // Redirection comes before init so that the set-up already sees the file as
                // descriptor 2.
                return redirect_stderr(err) && e.entry->init("") && warn_once(e.entry);
            });
            ASSERT_EQ(status, 0);
            std::string on_stderr = read_text(err);
            if (c.to_file) {
                std::string logged = read_text(file);
                // rfind with position 0 is a starts-with test. It must be fatal: "earlier line\n"
                // is 13 characters long, and substr(13) throws on a shorter text.
                ASSERT_EQ(logged.rfind("earlier line\n", 0), 0u) << logged;
                EXPECT_TRUE(is_warning_line(logged.substr(13), c.colour)) << logged;
                EXPECT_EQ(on_stderr, "");
            } else {
                EXPECT_TRUE(is_warning_line(on_stderr, c.colour)) << on_stderr;
                EXPECT_FALSE(std::filesystem::exists(file));
            }
            // Falling back must not create the missing folder.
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
