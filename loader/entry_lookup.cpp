/*
 * Turns a dlopen result into the clap_entry record or an error text, and builds the /proc path
 * through which an open descriptor can be loaded.
 */
#include "loader/entry_lookup.h"

#include <cstring>
#include <string_view>

#include "loader/os.h"
#include "loader/utf8.h"

namespace krx {

namespace {

// The dynamic loader's pending message, copied and made well-formed.
std::string dlopen_error() {
    const char *message = os().dlerror();
    if (message == nullptr) return "dlopen: ?";
    // Copied at once, because a later dynamic-loader call may overwrite or free the message.
    return "dlopen: " + repair_utf8(std::string_view(message, std::strlen(message)));
}

}  // namespace

LookupResult entry_from_handle(void *handle) {
    if (handle == nullptr) return {nullptr, dlopen_error()};
    void *symbol = os().dlsym(handle, "clap_entry");
    if (symbol == nullptr) return {nullptr, "verzia nem\xC3\xA1 clap_entry"};
    return {static_cast<const clap_plugin_entry *>(symbol), {}};
}

std::string fd_load_path(int fd) {
    // Descriptor 7 gives "/proc/self/fd/7", which resolves only while 7 is open.
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace krx
