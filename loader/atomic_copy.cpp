#include "loader/atomic_copy.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "loader/os.h"
#include "loader/os_error.h"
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

constexpr int TEMPORARY_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// 64 random bits for a temporary name. Without randomness (a kernel that
// lacks getrandom, or whose pool is not ready yet) the address of this frame,
// which differs from process to process where addresses are randomised,
// mixed with the try's number; exclusive creation keeps a repeated name safe
// all the same.
uint64_t random_bits(int attempt) {
    uint64_t bits = 0;
    if (os().getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
    bits = reinterpret_cast<uintptr_t>(&bits) + static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15u;
    bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9u;
    bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBu;
    return bits ^ (bits >> 31);
}

std::string temporary_path(const std::string &temp_stem, int attempt) {
    char part[17];
    std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(random_bits(attempt)));
    std::string path = temp_stem;
    path += '.';
    path += part;
    path += ".tmp";
    return path;
}

// A new temporary file under a name no one else has, with its path; the
// error text when none could be made.
StepError create_temporary(const std::string &temp_stem, UniqueFd &fd, std::string &temp_path) {
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES; ++attempt) {
        temp_path = temporary_path(temp_stem, attempt);
        fd.reset(open_retry(temp_path.c_str(), TEMPORARY_FLAGS, OWNER_ONLY));
        if (fd) return std::nullopt;
        if (errno != EEXIST) return os_error_text(errno);
    }
    return os_error_text(EEXIST);
}

// Write all, fsync and close the temporary file.
StepError fill_temporary(UniqueFd fd, const uint8_t *bytes, uint64_t len) {
    StepError error = write_bytes(fd.get(), bytes, len);
    if (!error) error = fsync_retry(fd.get());
    fd.reset();  // close's result is ignored
    return error;
}

}  // namespace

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

StepError write_copy(const std::string &temp_stem, const std::string &copy_path,
                     const uint8_t *bytes, uint64_t len) {
    UniqueFd fd;
    std::string temp_path;
    if (StepError error = create_temporary(temp_stem, fd, temp_path)) return error;
    StepError error = fill_temporary(std::move(fd), bytes, len);
    if (!error && os().rename(temp_path.c_str(), copy_path.c_str()) != 0) {
        error = os_error_text(errno);
    }
    if (error) os().unlink(temp_path.c_str());
    return error;
}

}  // namespace krx
