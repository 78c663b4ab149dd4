// The plug-in's logger.
//
// log_setup() is called by every init; only the first call does anything: it
// reads KRX_DAL_LOG and the colour switches, opens the destination (a file
// opened for appending without waiting, or standard error when the variable
// names none or the file cannot be opened at once, as a FIFO with no reader)
// and installs a terminate hook that writes the failure that ends the process
// to the log as an [ERROR] line. Later calls, and deinit, leave all of it as
// it is. Colour applies to standard error only, never to a log file.
//
// log_write() may be called on any thread; each line reaches its destination
// in one write, never waits on a full pipe (the line is dropped) and never
// raises SIGPIPE or SIGXFSZ. Before the set-up, lines go to standard error
// without colour.
#pragma once

#include <string_view>

#include "plugin/log_rules.h"

namespace krx::plugin {

void log_setup() noexcept;

void log_write(LogLevel level, std::string_view source, std::string_view message) noexcept;

}  // namespace krx::plugin
