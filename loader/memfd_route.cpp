#include "loader/memfd_route.h"

#include "loader/descriptor_load.h"
#include "loader/os.h"
#include "loader/unique_fd.h"

namespace krx {

namespace {

constexpr const char *MEMFD_NAME = "tov-simd";

// A new memory file; with MFD_EXEC first, then without it on any refusal.
UniqueFd create_memory_file() {
    int fd = os().memfd_create(MEMFD_NAME, KRX_MFD_CLOEXEC | KRX_MFD_EXEC);
    if (fd < 0) fd = os().memfd_create(MEMFD_NAME, KRX_MFD_CLOEXEC);
    return UniqueFd(fd < 0 ? -1 : fd);
}

// Writes all of bytes, each call asking for everything still outstanding;
// false at the first call that writes nothing or fails (never retried).
bool write_all(int fd, const uint8_t *bytes, uint64_t len) {
    uint64_t done = 0;
    while (done < len) {
        ssize_t n = os().write(fd, bytes + done, len - done);
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

RouteOutcome memfd_route(const BuildRecord &build) {
    UniqueFd fd = create_memory_file();
    if (!fd) return {nullptr, nullptr, "memfd_create"};
    if (!write_all(fd.get(), build.bytes, build.bytes_len)) {
        fd.reset();
        return {nullptr, nullptr, "memfd write"};
    }

    LookupResult found = load_through_descriptor(std::move(fd));
    if (found.entry == nullptr) return {nullptr, nullptr, std::move(found.error)};
    return {found.entry, "memfd", {}};
}

}  // namespace krx
