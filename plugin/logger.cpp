#include "plugin/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>

#include "common/quiet_write.h"

namespace krx::plugin {
namespace {

constexpr int STDERR_FD = 2;
constexpr char TERMINATE_SOURCE[] = "krx_dal::terminate";

// Set once by the set-up; a log file's descriptor is kept open for the
// process. g_fd is -1 until then (lines go to standard error). g_colour is
// only ever true when the destination is standard error, whatever number a
// log file's descriptor has (with standard error closed it may well be 2).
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

// Writes data, continuing after a short write and retrying EINTR. Any other
// failure drops the rest of the line: EAGAIN from a full pipe, EPIPE from a
// pipe whose reader has gone, EFBIG past the file size limit, EBADF from a
// closed standard error. None of them raises a signal in the host.
void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = krx::quiet_write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<size_t>(n));
    }
}

struct Destination {
    int fd;
    bool is_stderr;
};

// The log file, opened without waiting, or standard error when the target
// names none or the file cannot be opened at once. O_NONBLOCK keeps init from
// waiting on a FIFO: with no reader the open fails (ENXIO) and the lines go
// to standard error. A FIFO with a reader is the destination, and its writes
// stay non-blocking: when the pipe is full (the reader is slow or has
// stopped reading) a line is dropped rather than the host stalled, and a line
// of up to PIPE_BUF bytes arrives whole or not at all. When its reader goes
// away, lines are lost (EPIPE); the FIFO is not opened again. On a regular
// file O_NONBLOCK changes nothing. O_NOCTTY: a terminal named by the
// variable never becomes the host's controlling terminal.
Destination open_destination(const LogTarget &target) {
    if (!target.is_file()) return {STDERR_FD, true};
    int fd = -1;
    do {
        fd = ::open(target.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                    0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return {STDERR_FD, true};
    return {fd, false};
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
    const bool colour = g_colour.load();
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
    const Destination destination = open_destination(target);
    const bool colour = destination.is_stderr && log_colour(std::getenv("CLICOLOR_FORCE"), std::getenv("NO_COLOR"),
                                                            std::getenv("CLICOLOR"), ::isatty(STDERR_FD) == 1);
    g_colour.store(colour);
    g_fd.store(destination.fd);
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
