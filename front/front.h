// The VST3 front: ModuleEntry, ModuleExit and GetPluginFactory over one CLAP
// entry record.
//
// Entries are counted. The first entry prepares the front; the exit that
// ends the last entry runs the terminators: the front drops its reference to
// the factory and destroys the library object, which calls the record's
// deinit once. The first GetPluginFactory with no library object makes one
// (init with this module's own path, then the factory ids); the factory is
// kept and handed out again, one reference per call. When init returned
// false, GetPluginFactory gives null until the library object is destroyed.
//
// The front's state is guarded by its own mutex, held across every call
// into the record (init, get_factory, deinit and the plug-in factory's
// description calls). All three operations are [main-thread] in a host.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>

#include "abi/clap.h"
#include "abi/vst3.h"

namespace krx::front {

class Library;
struct PluginFactory;

// Zero-initialised; needs no constructor, leaves no destructor to register.
struct Front {
    std::mutex mutex;
    uint32_t entries;
    Library *library;        // made by GetPluginFactory, destroyed by the terminators
    PluginFactory *factory;  // the front's own reference, when the library has plug-ins
};

static_assert(std::is_trivially_destructible_v<Front>);

// Always true: the front needs nothing from the host's handle.
bool front_module_entry(Front &front, void *library_handle) noexcept;

// Ends one entry; the one that ends the last runs the terminators. Without
// an entry to end (a host that calls it after a failed ModuleEntry, or a
// second time) it still runs the terminators, which find nothing to do
// unless GetPluginFactory was called without an entry, and returns true.
bool front_module_exit(Front &front) noexcept;

// The factory with one reference for the caller, or null when the record's
// init returned false or was not called (major version 0), or when the
// record gave no plug-in factory.
vst3::FUnknown *front_get_factory(Front &front, const clap_plugin_entry *entry) noexcept;

// The file that holds the front's code, as dladdr reports it; "" when
// dladdr fails.
std::string own_module_path();

}  // namespace krx::front
