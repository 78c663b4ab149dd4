// The logger's rules as pure functions over the environment's values, and
// the formatter of one log line.
//
// A line: time stamp, level tag, source, ": ", message, newline, e.g.
//   2026-12-21T11:50:38.123+01:00 [WARN] krx_dal::factory: no instance
// The stamp is local time with its offset, or UTC marked "Z" when the local
// offset cannot be read. With colour, the level word between the brackets is
// wrapped in an ANSI colour sequence and a reset.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace krx::plugin {

enum class LogLevel : uint8_t { Error, Warn, Info, Debug, Trace };

// Name of the environment variable that chooses the destination.
inline constexpr char LOG_VARIABLE[] = "KRX_DAL_LOG";

// Where lines go. An empty path means standard error.
struct LogTarget {
    std::string path;
    bool is_file() const { return !path.empty(); }
};

// The destination for the variable's value (null when unset): standard error
// for null, "" or "stderr" in any letter case; otherwise the file of that path.
LogTarget log_target(const char *value);

// Whether lines on standard error are coloured, from the values of
// CLICOLOR_FORCE, NO_COLOR and CLICOLOR (null when unset) and whether
// standard error is a terminal: CLICOLOR_FORCE with any value but "0" forces
// colour; else NO_COLOR (set, whatever its value) or CLICOLOR = "0" switch it
// off; else colour only on a terminal.
bool log_colour(const char *clicolor_force, const char *no_color, const char *clicolor,
                bool stderr_is_terminal);

// A moment as the stamp shows it: broken-down time (tm_gmtoff holds the
// offset from UTC in seconds for local time), milliseconds, and whether the
// time is UTC because the local offset could not be read.
struct LineTime {
    std::tm fields{};
    int millisecond = 0;
    bool utc = false;
};

// "YYYY-MM-DDTHH:MM:SS.mmm" then "+HH:MM"/"-HH:MM", or "Z" for UTC.
std::string format_stamp(const LineTime &time);

// " [ERROR] ", " [WARN] ", " [INFO] ", " [DEBUG] ", " [TRACE] ".
std::string_view level_tag(LogLevel level);

// One whole line ending in "\n".
std::string format_line(const LineTime &time, LogLevel level, std::string_view source,
                        std::string_view message, bool colour);

}  // namespace krx::plugin
