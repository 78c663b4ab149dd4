// The report line in the file that TOV_SIMD_LOG names.
#include <fcntl.h>

#include <cerrno>
#include <string>

#include "loader/os.h"
#include "loader/retry_io.h"
#include "loader/trial.h"
#include "loader/unique_fd.h"

namespace krx {
namespace {

// O_NONBLOCK: a FIFO with no reader fails the open (ENXIO, ignored like any
// failed open) instead of blocking the host with the loader's lock held, and
// one whose reader is slow drops the line rather than stalling the host.
constexpr int LOG_FLAGS = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK;
constexpr mode_t LOG_MODE = 0666;

}  // namespace

void append_report_line(const std::string &report) {
    const char *value = os().getenv("TOV_SIMD_LOG");
    if (value == nullptr) return;
    const std::string path = value;

    UniqueFd fd(open_retry(path.c_str(), LOG_FLAGS, LOG_MODE));
    if (!fd) return;
    // The whole line in one write, so lines of processes that share the file
    // do not interleave; a partial write goes on with the rest, and the first
    // failed write ends the line there (what was written stays).
    std::string line = "simd: ";
    line += report;
    line += '\n';
    (void)write_all(fd.get(), line.data(), line.size());
}

}  // namespace krx
