// The logger's destination and colour rules and its line format, called
// directly.
#include <gtest/gtest.h>

#include "plugin/log_rules.h"

namespace krx::plugin {
namespace {

// Feeds fixed inputs to the logger's rules: log_target turns the variable's value into a
// destination, log_colour decides on colour from three values and a terminal flag, and format_line
// builds the finished text. The inputs are passed as arguments, so these tests change no
// environment variable and need no child process. Each test walks a table in which a null pointer
// means an unset variable, kept apart from one set to empty text.
TEST(PluginLogRules, DestinationFromTheVariable) {
    struct Case {
        const char *value;
        const char *file;  // "" for standard error
    };
    // The word stderr is matched whole and in any letter case but is not trimmed: "stderr " with
    // its space is a file name, and so are "/dev/stderr" and "-".
    const Case cases[] = {
        {nullptr, ""},
        {"", ""},
        {"stderr", ""},
        {"STDERR", ""},
        {"StdErr", ""},
        {"sTdErR", ""},
        {"stderr ", "stderr "},
        {" stderr", " stderr"},
        {"stder", "stder"},
        {"stderrr", "stderrr"},
        {"/dev/stderr", "/dev/stderr"},
        {"-", "-"},
        {"krx.log", "krx.log"},
        {"/tmp/KRX DAL/log.txt", "/tmp/KRX DAL/log.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        LogTarget target = log_target(c.value);
        EXPECT_EQ(target.path, c.file);
        // is_file must agree with the path: an empty path means standard error, anything else a
        // file.
        EXPECT_EQ(target.is_file(), *c.file != '\0');
    }
}

TEST(PluginLogRules, ColourOnStandardError) {
    struct Case {
        const char *force, *no_color, *clicolor;
        bool terminal, colour;
    };
    // The switches are consulted in the order CLICOLOR_FORCE, NO_COLOR, CLICOLOR, terminal. A
    // force value of "0" counts as unset, so {"0", "1", null, true} falls through to NO_COLOR and
    // gives no colour. The comparison is textual, which is why "00" still forces colour.
    const Case cases[] = {
        // nothing set: the terminal decides
        {nullptr, nullptr, nullptr, true, true},
        {nullptr, nullptr, nullptr, false, false},
        // CLICOLOR_FORCE with any value but "0" wins over everything
        {"1", nullptr, nullptr, false, true},
        {"yes", "1", "0", false, true},
        {"", nullptr, nullptr, false, true},
        {"00", nullptr, nullptr, false, true},
        {"0", nullptr, nullptr, false, false},
        {"0", nullptr, nullptr, true, true},
        // NO_COLOR set, whatever its value, switches colour off
        {nullptr, "1", nullptr, true, false},
        {nullptr, "", nullptr, true, false},
        {"0", "1", nullptr, true, false},
        // CLICOLOR = "0" switches it off; other values leave it to the terminal
        {nullptr, nullptr, "0", true, false},
        {nullptr, nullptr, "1", true, true},
        {nullptr, nullptr, "1", false, false},
        {nullptr, nullptr, "", true, true},
    };
    for (const Case &c : cases) {
        // A dash in the trace marks an unset variable; one set to empty text prints nothing after
        // its equals sign.
        SCOPED_TRACE(::testing::Message() << "force=" << (c.force ? c.force : "-")
                                          << " no_color=" << (c.no_color ? c.no_color : "-")
                                          << " clicolor=" << (c.clicolor ? c.clicolor : "-")
                                          << " terminal=" << c.terminal);
        EXPECT_EQ(log_colour(c.force, c.no_color, c.clicolor, c.terminal), c.colour);
    }
}

// Takes calendar values as they appear in the expected line and stores them in tm form: 2026
// becomes 126 and month 12 becomes 11. The offset is in seconds east of UTC and describes the
// other fields without shifting them.
LineTime at(int year, int month, int day, int hour, int minute, int second, int ms, long offset,
            bool utc) {
    LineTime t;
    t.fields.tm_year = year - 1900;
    t.fields.tm_mon = month - 1;
    t.fields.tm_mday = day;
    t.fields.tm_hour = hour;
    t.fields.tm_min = minute;
    t.fields.tm_sec = second;
    t.fields.tm_gmtoff = offset;
    t.millisecond = ms;
    t.utc = utc;
    return t;
}

TEST(PluginLogLine, StampLevelSourceAndMessage) {
    struct Case {
        LineTime time;
        LogLevel level;
        bool colour;
        const char *line;
    };
    // The offset rows test the split into hours and minutes: 20700 seconds is 5 hours and 2700
    // seconds, hence +05:45. For -12600 the sign must be taken off first, giving -03:30; rounding
    // down would give -04. With utc set, the stamp ends in Z even though the offset is 7200.
    // Milliseconds are padded to three digits, so 6 prints as 006, and second 60 is kept as it is.
    const Case cases[] = {
        {at(2026, 12, 21, 11, 50, 38, 123, 3600, false), LogLevel::Error, false,
         "2026-12-21T11:50:38.123+01:00 [ERROR] krx_dal::factory: it failed\n"},
        {at(2026, 1, 2, 3, 4, 5, 6, -(3 * 3600 + 30 * 60), false), LogLevel::Warn, false,
         "2026-01-02T03:04:05.006-03:30 [WARN] krx_dal::factory: it failed\n"},
        {at(1999, 12, 31, 23, 59, 60, 999, 0, false), LogLevel::Info, false,
         "1999-12-31T23:59:60.999+00:00 [INFO] krx_dal::factory: it failed\n"},
        {at(2030, 6, 15, 0, 0, 0, 0, 7200, true), LogLevel::Debug, false,
         "2030-06-15T00:00:00.000Z [DEBUG] krx_dal::factory: it failed\n"},
        {at(2026, 12, 21, 11, 50, 38, 10, 20700, false), LogLevel::Trace, false,
         "2026-12-21T11:50:38.010+05:45 [TRACE] krx_dal::factory: it failed\n"},
        {at(2026, 12, 21, 11, 50, 38, 123, 3600, false), LogLevel::Error, true,
         "2026-12-21T11:50:38.123+01:00 [\x1b[31mERROR\x1b[0m] krx_dal::factory: it failed\n"},
        {at(2026, 12, 21, 11, 50, 38, 123, 3600, false), LogLevel::Warn, true,
         "2026-12-21T11:50:38.123+01:00 [\x1b[33mWARN\x1b[0m] krx_dal::factory: it failed\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Whole lines are compared, so the padding, the closing newline and the colour codes,
        // which sit inside the brackets around the level name, must match exactly.
        EXPECT_EQ(format_line(c.time, c.level, "krx_dal::factory", "it failed", c.colour), c.line);
    }
}

}  // namespace
}  // namespace krx::plugin
