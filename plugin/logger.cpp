/*
 * Writes log lines to a destination chosen once from the environment, and reports why the process
 * is terminating. log_setup stores the descriptor and colour choice and installs the terminate
 * handler; until then, lines go uncoloured to standard error. Each line is composed whole before
 * it is written, and write errors are dropped.
 */
#include "plugin/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>

namespace krx::plugin {
namespace {

constexpr int STDERR_FD = 2;
constexpr char TERMINATE_SOURCE[] = "krx_dal::terminate";

// Set once by the set-up; the descriptor is kept open for the process.
constinit std::atomic<int> g_fd{-1};
constinit std::atomic<bool> g_colour{false};
constinit std::terminate_handler g_previous_terminate = nullptr;

LineTime line_time_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    LineTime time;
    time.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    if (::localtime_r(&now.tv_sec, &time.fields) == nullptr) {
        ::gmtime_r(&now.tv_sec, &time.fields);
        time.utc = true;
    }
    return time;
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        // A signal before any byte was written is no failure, so the same data is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<size_t>(n));
    }
}

int open_destination(const LogTarget &target) {
    if (!target.is_file()) return STDERR_FD;
    int fd = -1;
    do {
        // O_APPEND puts each write at the file's current end, so several writers do not overwrite
        // one another.
        fd = ::open(target.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    // A file that cannot be opened falls back to standard error, so lines are not lost.
    return fd < 0 ? STDERR_FD : fd;
}

// What ended the process, from the exception in flight if there is one.
std::string failure_text() {
    std::exception_ptr failure = std::current_exception();
    if (!failure) return "terminate called without an active exception";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return std::string("uncaught exception: ").append(e.what());
    } catch (...) {
        return "uncaught exception of unknown type";
    }
}

int current_fd() {
    int fd = g_fd.load();
    return fd < 0 ? STDERR_FD : fd;
}

// May throw (memory exhaustion while the line is composed).
void write_line(LogLevel level, std::string_view source, std::string_view message) {
    bool colour = g_fd.load() >= 0 && g_colour.load();
    write_all(current_fd(), format_line(line_time_now(), level, source, message, colour));
}

[[noreturn]] void on_terminate() noexcept {
    static std::atomic<bool> reporting{false};
    // Only the first entry reports. Another thread, or a second failure during the report, goes
    // straight to abort instead of recursing.
    if (!reporting.exchange(true)) {
        try {
            write_line(LogLevel::Error, TERMINATE_SOURCE, failure_text());
        } catch (...) {
            // A fixed text without a stamp, because composing a line needs memory.
            write_all(current_fd(), " [ERROR] krx_dal::terminate: no memory to report the failure\n");
        }
        if (g_previous_terminate != nullptr) g_previous_terminate();
    }
    std::abort();
}

void set_up_once() noexcept {
    LogTarget target = log_target(std::getenv(LOG_VARIABLE));
    int fd = open_destination(target);
    bool colour = fd == STDERR_FD && log_colour(std::getenv("CLICOLOR_FORCE"), std::getenv("NO_COLOR"),
                                                std::getenv("CLICOLOR"), ::isatty(STDERR_FD) == 1);
    g_colour.store(colour);
    // Stored after the colour: write_line reads the descriptor first, so whoever sees it set also
    // sees the final colour.
    g_fd.store(fd);
    g_previous_terminate = std::set_terminate(on_terminate);
}

}  // namespace

void log_setup() noexcept {
    // The static's initialiser makes repeated or concurrent calls run the set-up once.
    static const bool set_up = (set_up_once(), true);
    (void)set_up;
}

void log_write(LogLevel level, std::string_view source, std::string_view message) noexcept {
    // An exception from composing the line cannot leave this noexcept function; it ends the
    // process through std::terminate.
    write_line(level, source, message);
}

}  // namespace krx::plugin
