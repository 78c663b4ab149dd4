// The report line in the file that TOV_SIMD_LOG names.
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "loader/os.h"
#include "loader/trial.h"
#include "loader/unique_fd.h"

namespace krx {
namespace {

constexpr int LOG_FLAGS = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
constexpr mode_t LOG_MODE = 0666;

int open_retry(const char *path) {
    int fd;
    do {
        fd = os().open(path, LOG_FLAGS, LOG_MODE);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes all of text: a partial write goes on with the rest, EINTR repeats,
// a write that takes no byte fails.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = os().write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

void append_report_line(const std::string &report) noexcept {
    const char *value = os().getenv("TOV_SIMD_LOG");
    if (value == nullptr) return;
    const std::string path = value;

    UniqueFd fd(open_retry(path.c_str()));
    if (!fd) return;
    // The first failed write ends the line; what was written stays.
    (void)(write_all(fd.get(), "simd: ") && write_all(fd.get(), report) &&
           write_all(fd.get(), "\n"));
}

}  // namespace krx
