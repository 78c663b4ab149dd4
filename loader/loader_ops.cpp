// init, get_factory and deinit of one Loader: the build trial on the first
// successful init, forwarding to the loaded build's entry from then on.
#include <mutex>

#include "loader/loader_entry.h"

namespace krx {
namespace {

// The loaded build's init; one more initialisation when it returns true.
bool forward_init(LoaderState &state, const char *path) {
    if (state.entry->init == nullptr) return false;
    if (!state.entry->init(path)) return false;
    state.init_count += 1;
    return true;
}

}  // namespace

bool loader_init(Loader &loader, const char *path) noexcept {
    std::lock_guard lock(loader.mutex);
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
