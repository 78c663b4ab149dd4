// init, get_factory and deinit of one Loader: the build trial on the first
// successful init, forwarding to the loaded build's entry from then on.
#include "loader/loader.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace krx {
namespace {

// A build's init as it returns: a byte in AL. Read as a byte, any non-zero
// value counts as true, and the loader hands on exactly true or false, never
// the byte it got (a build's bool need not be 0 or 1).
using InitByte = unsigned char (*)(const char *path);

bool call_init(bool (*init)(const char *), const char *path) {
    InitByte as_byte;
    static_assert(sizeof as_byte == sizeof init);
    std::memcpy(&as_byte, &init, sizeof as_byte);
    return as_byte(path) != 0;
}

// The loaded build's init; one more initialisation when it returns true.
bool forward_init(LoaderState &state, const char *path) {
    if (state.entry->init == nullptr) return false;
    if (!call_init(state.entry->init, path)) return false;
    state.init_count += 1;
    return true;
}

bool init_locked(Loader &loader, const char *path) {
    LoaderState &state = loader.state;
    if (!state.loaded) {
        const clap_plugin_entry *entry = run_build_trial(*loader.config);
        if (entry == nullptr) return false;
        // Recorded before the first call into the build.
        state.loaded = true;
        state.entry = entry;
        state.init_count = 0;
    }
    return forward_init(state, path);
}

}  // namespace

bool loader_init(Loader &loader, const char *path) noexcept {
    std::lock_guard lock(loader.mutex);
    try {
        return init_locked(loader, path);
    } catch (...) {
        // Memory exhausted while a text, a path or a copy's contents were
        // made: the process ends here, before anything unwinds into the
        // host, and without the runtime's "terminate called ..." on
        // standard error (the report line is the loader's only output).
        std::abort();
    }
}

const void *loader_get_factory(Loader &loader, const char *factory_id) noexcept {
    std::lock_guard lock(loader.mutex);
    const LoaderState &state = loader.state;
    if (!state.loaded || state.entry->get_factory == nullptr) return nullptr;
    return state.entry->get_factory(factory_id);
}

void loader_deinit(Loader &loader) noexcept {
    std::lock_guard lock(loader.mutex);
    LoaderState &state = loader.state;
    if (!state.loaded || state.init_count == 0) return;
    // Stored before the call, so the count drops even when deinit is absent.
    state.init_count -= 1;
    if (state.entry->deinit != nullptr) state.entry->deinit();
}

}  // namespace krx
