// One loader: its mutex, its state and the three entry operations on it.
// The process has one, behind LOADER_ENTRY (process_loader.h); tests make
// their own over fake builds and routes.
#pragma once

#include <cstdint>
#include <mutex>

#include "abi/clap.h"
#include "loader/trial.h"

namespace krx {

// Zero before the first call; guarded by Loader::mutex.
struct LoaderState {
    bool loaded;                      // set once by the first successful trial
    const clap_plugin_entry *entry;   // the loaded build's record when loaded
    uint32_t init_count;              // true inits not yet matched by deinit
};

// A non-recursive mutex, the state, and what the trials use.
struct Loader {
    std::mutex mutex;
    LoaderState state;
    const TrialConfig *config;
};

// The three operations on a given loader, each under its mutex for the
// whole call, forwarded calls into the build included. Memory exhausted
// anywhere inside ends the process at once (std::abort, no output).
bool loader_init(Loader &loader, const char *path) noexcept;
const void *loader_get_factory(Loader &loader, const char *factory_id) noexcept;
void loader_deinit(Loader &loader) noexcept;

}  // namespace krx
