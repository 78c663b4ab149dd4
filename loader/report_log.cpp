// The report line in the file that TOV_SIMD_LOG names.
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "loader/os.h"
#include "loader/retry_io.h"
#include "loader/trial.h"
#include "loader/unique_fd.h"

namespace krx {
namespace {

constexpr int LOG_FLAGS = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
constexpr mode_t LOG_MODE = 0666;

// The whole text, or false: the first failed write ends the line.
bool write_text(int fd, std::string_view text) { return write_all(fd, text.data(), text.size()) == 0; }

}  // namespace

void append_report_line(const std::string &report) noexcept {
    const char *value = os().getenv("TOV_SIMD_LOG");
    if (value == nullptr) return;
    const std::string path = value;

    UniqueFd fd(open_retry(path.c_str(), LOG_FLAGS, LOG_MODE));
    if (!fd) return;
    // The first failed write ends the line; what was written stays.
    (void)(write_text(fd.get(), "simd: ") && write_text(fd.get(), report) &&
           write_text(fd.get(), "\n"));
}

}  // namespace krx
