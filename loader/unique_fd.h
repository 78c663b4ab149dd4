// An owned file descriptor.
//
// Owns one descriptor from the moment it exists until it is closed (through
// os().close, when the owner goes away or reset() is called) or handed on
// with release(). -1 means "owns nothing". Not copyable; moving hands the
// descriptor over and leaves the source owning nothing.
#pragma once

#include <utility>

#include "loader/os.h"

namespace krx {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}

    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    ~UniqueFd() { reset(); }

    // The descriptor, still owned; -1 when none.
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Hands the descriptor on: the caller owns it from here, this owns none.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the owned descriptor (if any) and takes fd instead.
    void reset(int fd = -1) noexcept {
        int old = std::exchange(fd_, fd);
        if (old >= 0) os().close(old);
    }

private:
    int fd_ = -1;
};

}  // namespace krx
