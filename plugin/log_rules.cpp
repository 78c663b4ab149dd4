/*
 * Turns environment values and a broken-down time into logging decisions and finished text,
 * without reading the environment or the clock itself. format_line joins the stamp, the level tag,
 * the source and the message; both the plain and the coloured tag come from one style table.
 */
#include "plugin/log_rules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace krx::plugin {
namespace {

struct LevelStyle {
    std::string_view tag;   // the plain tag
    std::string_view word;  // the word inside its brackets
    const char *colour;     // ANSI sequence for the word
};

// Indexed by LogLevel.
constexpr LevelStyle LEVEL_STYLES[] = {
    {" [ERROR] ", "ERROR", "\x1b[31m"}, {" [WARN] ", "WARN", "\x1b[33m"},
    {" [INFO] ", "INFO", "\x1b[32m"},   {" [DEBUG] ", "DEBUG", "\x1b[34m"},
    {" [TRACE] ", "TRACE", "\x1b[35m"},
};
constexpr char COLOUR_RESET[] = "\x1b[0m";

// The level is an unchecked index, so the table's rows must keep the order of LogLevel.
const LevelStyle &style_of(LogLevel level) { return LEVEL_STYLES[static_cast<size_t>(level)]; }

// Only text is folded; lower must already be in lower case.
bool equals_ascii_nocase(const char *text, const char *lower) {
    for (; *text && *lower; ++text, ++lower) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *lower) return false;
    }
    // True only when both ended together, so "std" and "stderrx" both differ from "stderr".
    return *text == *lower;
}

}  // namespace

LogTarget log_target(const char *value) {
    if (value == nullptr || *value == '\0' || equals_ascii_nocase(value, "stderr")) return {};
    return {value};
}

bool log_colour(const char *clicolor_force, const char *no_color, const char *clicolor,
                bool stderr_is_terminal) {
    // An empty value also forces colour, while "0" merely passes the choice to the tests below.
    if (clicolor_force != nullptr && std::strcmp(clicolor_force, "0") != 0) return true;
    if (no_color != nullptr) return false;
    if (clicolor != nullptr && std::strcmp(clicolor, "0") == 0) return false;
    return stderr_is_terminal;
}

std::string format_stamp(const LineTime &time) {
    const std::tm &t = time.fields;
    char text[48];
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12.
    int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.tm_year + 1900,
                          t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, time.millisecond);
    std::string stamp(text, static_cast<size_t>(n));
    if (time.utc) return stamp.append("Z");
    long offset = t.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    // The sign is taken first, so quotient and remainder stay positive: -12600 seconds gives 210
    // minutes, printed as "-03:30".
    long minutes = std::labs(offset) / 60;
    n = std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
    return stamp.append(text, static_cast<size_t>(n));
}

std::string_view level_tag(LogLevel level) { return style_of(level).tag; }

std::string format_line(const LineTime &time, LogLevel level, std::string_view source,
                        std::string_view message, bool colour) {
    std::string line = format_stamp(time);
    if (colour) {
        const LevelStyle &style = style_of(level);
        line.append(" [").append(style.colour).append(style.word).append(COLOUR_RESET).append("] ");
    } else {
        line.append(level_tag(level));
    }
    return line.append(source).append(": ").append(message).append("\n");
}

}  // namespace krx::plugin
