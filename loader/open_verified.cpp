#include "loader/open_verified.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loader/os.h"
#include "loader/retry_io.h"
#include "loader/sha256.h"
#include "loader/unique_fd.h"

namespace krx {
namespace {

// The first room asked for when the file's size is unknown or 0.
constexpr size_t FIRST_ROOM = 64 * 1024;

// The contents of one file, in memory that may run out: every allocation
// reports failure instead of throwing.
class Contents {
public:
    Contents() = default;
    Contents(const Contents &) = delete;
    Contents &operator=(const Contents &) = delete;
    ~Contents() { std::free(data_); }

    // Makes room for at least capacity bytes in all; false when memory
    // cannot be had (the bytes held so far stay).
    bool reserve(size_t capacity) {
        if (capacity <= capacity_) return true;
        void *grown = std::realloc(data_, capacity);
        if (grown == nullptr) return false;
        data_ = static_cast<uint8_t *>(grown);
        capacity_ = capacity;
        return true;
    }

    // Doubles the room, at least to FIRST_ROOM.
    bool grow() {
        if (capacity_ > SIZE_MAX / 2) return false;
        return reserve(capacity_ < FIRST_ROOM ? FIRST_ROOM : capacity_ * 2);
    }

    uint8_t *free_start() { return data_ + size_; }
    size_t free_room() const { return capacity_ - size_; }
    void added(size_t n) { size_ += n; }
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// A file another party could have changed is never trusted as a build: it
// must be a regular file, owned by this user or root, and writable by
// neither group nor others.
bool trustworthy(const struct stat &st) {
    if (!S_ISREG(st.st_mode)) return false;
    if (st.st_uid != os().geteuid() && st.st_uid != 0) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Room for the whole file and one byte more, so a file whose size does not
// change is read into one allocation and its end is seen without growing.
bool reserve_for_size(Contents &contents, uint64_t size) {
    if (size == 0) return true;
    if (size >= SIZE_MAX) return false;
    return contents.reserve(static_cast<size_t>(size) + 1);
}

// Reads from fd until the end; false on a read error, on exhausted memory,
// and as soon as more than limit bytes have come (a file that grew while it
// was read), so no more than limit + 1 bytes are ever held.
bool read_to_end(int fd, Contents &contents, uint64_t limit) {
    for (;;) {
        if (contents.size() > limit) return false;
        if (contents.free_room() == 0 && !contents.grow()) return false;
        const uint64_t wanted = limit + 1 - contents.size();
        const size_t room = wanted < contents.free_room() ? static_cast<size_t>(wanted) : contents.free_room();
        ssize_t got = os().read(fd, contents.free_start(), room);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        contents.added(static_cast<size_t>(got));
    }
}

bool digest_matches(const Contents &contents, const char *expected_hex, size_t expected_len) {
    char text[64];
    sha256_hex(sha256(contents.data(), contents.size()), text);
    return expected_len == sizeof text && std::memcmp(text, expected_hex, sizeof text) == 0;
}

}  // namespace

int open_verified(const char *path, size_t path_len, const char *expected_hex, size_t expected_len,
                  uint64_t expected_size) {
    if (std::memchr(path, '\0', path_len) != nullptr) return -1;
    UniqueFd fd(open_retry(std::string(path, path_len).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0));
    if (!fd) return -1;

    // A file of another size is refused before anything is read or reserved.
    Contents contents;
    struct stat st;
    if (os().fstat(fd.get(), &st) == 0) {
        if (!trustworthy(st)) return -1;
        if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) != expected_size) return -1;
        if (!reserve_for_size(contents, expected_size)) return -1;
    }
    if (!read_to_end(fd.get(), contents, expected_size)) return -1;
    if (!digest_matches(contents, expected_hex, expected_len)) return -1;
    return fd.release();
}

}  // namespace krx
