// LOADER_ENTRY: the module's own CLAP entry record, handed to the VST3 front
// in place of a plug-in file's clap_entry.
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

// One loader: its non-recursive mutex, its state and what its trials use.
// The process has one (behind LOADER_ENTRY); tests make their own.
struct Loader {
    std::mutex mutex;
    LoaderState state;
    const TrialConfig *config;
};

// The three operations on a given loader, each under its mutex for the
// whole call, forwarded calls into the build included.
bool loader_init(Loader &loader, const char *path) noexcept;
const void *loader_get_factory(Loader &loader, const char *factory_id) noexcept;
void loader_deinit(Loader &loader) noexcept;

// The process's loader, with EMBEDDED_BUILDS and the real routes.
bool entry_init(const char *path) noexcept;
const void *entry_get_factory(const char *factory_id) noexcept;
void entry_deinit() noexcept;

}  // namespace krx

// CLAP 1.2.2; entry_init, entry_deinit, entry_get_factory.
extern "C" const clap_plugin_entry LOADER_ENTRY;
