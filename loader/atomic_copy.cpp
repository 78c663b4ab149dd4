#include "loader/atomic_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "loader/os.h"
#include "loader/retry_io.h"
#include "loader/unique_fd.h"

namespace krx {
namespace {

constexpr mode_t OWNER_ONLY = 0700;

// The path one level up: "" above a relative name, "/" above a top-level
// absolute one. Trailing separators of either are ignored.
std::string parent_of(const std::string &path) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? "" : "/";
    size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) return "";
    size_t keep = path.find_last_not_of('/', slash);
    return keep == std::string::npos ? "/" : path.substr(0, keep + 1);
}

bool is_folder(const std::string &path) {
    struct stat st;
    return os().stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir of one level: 0 when it was made or is already a folder, else the
// error number.
int make_level(const std::string &level) {
    if (os().mkdir(level.c_str(), OWNER_ONLY) == 0) return 0;
    int err = errno;
    if (err == EEXIST && is_folder(level)) return 0;
    return err;
}

StepError write_bytes(int fd, const uint8_t *bytes, uint64_t len) {
    int err = write_all(fd, bytes, static_cast<size_t>(len));
    if (err == WROTE_NOTHING) return "failed to write whole buffer";
    if (err != 0) return os_error_text(err);
    return std::nullopt;
}

StepError fsync_retry(int fd) {
    while (os().fsync(fd) != 0) {
        if (errno != EINTR) return os_error_text(errno);
    }
    return std::nullopt;
}

// Open, write all, fsync and close the temporary file. O_NOFOLLOW: a link
// planted at the temporary name makes the open fail instead of sending the
// write elsewhere.
StepError write_temporary(const std::string &temp_path, const uint8_t *bytes, uint64_t len) {
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
    UniqueFd fd(open_retry(temp_path.c_str(), flags, OWNER_ONLY));
    if (!fd) return os_error_text(errno);
    StepError error = write_bytes(fd.get(), bytes, len);
    if (!error) error = fsync_retry(fd.get());
    fd.reset();  // close's result is ignored
    return error;
}

}  // namespace

std::string os_error_text(int errnum) {
    char buf[256];
    const char *message = os().strerror_r(errnum, buf, sizeof buf);
    return std::string(message) + " (os error " + std::to_string(errnum) + ")";
}

StepError make_folder(const std::string &folder) {
    // Climb while a level above is missing, then make the missing levels
    // from the top down.
    std::vector<std::string> missing;
    std::string level = folder;
    while (!level.empty()) {
        int err = make_level(level);
        if (err == 0) break;
        std::string up = parent_of(level);
        if (err != ENOENT || up == level) return os_error_text(err);
        missing.push_back(std::move(level));
        level = std::move(up);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (int err = make_level(*it)) return os_error_text(err);
    }
    return std::nullopt;
}

StepError write_copy(const std::string &temp_path, const std::string &copy_path,
                     const uint8_t *bytes, uint64_t len) {
    StepError error = write_temporary(temp_path, bytes, len);
    if (!error && os().rename(temp_path.c_str(), copy_path.c_str()) != 0) {
        error = os_error_text(errno);
    }
    if (error) os().unlink(temp_path.c_str());
    return error;
}

}  // namespace krx
