#include "loader/descriptor_load.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <string>

#include "loader/entry_lookup.h"
#include "loader/os.h"
#include "loader/os_error.h"

namespace krx {
namespace {

// The loaded object that answers to path, if any; the reference that the
// question took is dropped again (the object stays as loaded as it was).
void *object_named(const std::string &path) {
    void *held = os().dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (held != nullptr) os().dlclose(held);
    return held;
}

// Moves fd until its load path names no loaded object; the error text when
// that cannot be done. An object that answers to two of the names in a row
// was found by its file's identity, not its name: it is this descriptor's
// own file, already loaded through another path, and loading it again is
// right.
std::optional<std::string> take_free_name(UniqueFd &fd, std::string &path) {
    void *previous = nullptr;
    for (int moves = 0;; ++moves) {
        void *held = object_named(path);
        if (held == nullptr || held == previous) return std::nullopt;
        if (moves == NAME_MOVES) return path + " patr\xC3\xAD inej kni\xC5\xBEnici";
        previous = held;
        int moved = os().fcntl(fd.get(), F_DUPFD_CLOEXEC, fd.get() + 1);
        if (moved < 0) return os_error_text(errno);
        fd.reset(moved);
        path = fd_load_path(fd.get());
    }
}

}  // namespace

LookupResult load_through_descriptor(UniqueFd fd) {
    std::string path = fd_load_path(fd.get());
    if (std::optional<std::string> error = take_free_name(fd, path)) return {nullptr, std::move(*error)};

    void *handle = os().dlopen(path.c_str(), RTLD_NOW);
    if (handle != nullptr) {
        (void)fd.release();  // the loaded build's file stays open for good
    } else {
        fd.reset();  // closed before the lookup reads dlerror
    }
    return entry_from_handle(handle);
}

}  // namespace krx
